#pragma once
// What commands read from files and standard input besides manifests: secret
// material (passwords, tokens, keys), which comes from standard input or from
// a file that only its owner can read and goes into one request and nowhere
// else, never printed, logged or saved; and SSH public keys, which are not
// secret. Every named file is read through config::readBoundedFile.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "cmd/command_row.h"
#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

// The most a secret may hold: far above any key or token, and a bound for a
// path that names a device or an endless pipe by mistake.
inline constexpr std::size_t kMaxSecretBytes = 1 << 20;

// Reads the secret that `path` names; `label` names it in messages ("token").
//   ""  -> "" (the secret was not given);
//   "-" -> all of `in`;
//   any other path is opened first (following symbolic links) and the opened
//   file is checked and read, so a file swapped in after the check cannot be
//   read unchecked; a file open to group or others is refused:
//   "%s file %q must not be accessible by group or others (use chmod 600)".
// Failures: "read %s file: %w" (opening or its status), "read %s: %w"
// (reading). One line feed at the end, then one carriage return, is dropped;
// nothing else is trimmed.
Result<std::string> readProtectedSecret(const std::string& path, const std::string& label, std::istream& in);

// The secret part of a Git Proxy credential command's flags.
struct gitProxyCredentialFlags {
  std::string secretAction;
  std::string passwordFile;
  std::string tokenFile;
  std::string privateKeyFile;
  std::string azurePATFile;

  static gitProxyCredentialFlags from(const RowFlags& flags);

  // The secret to send: the action (`secretAction`, or `defaultAction` when
  // empty) and every input that is named, read in a fixed order. At most one
  // input may be "-" (standard input), checked before anything is read.
  Result<kelvo::v1::GitProxyCredentialSecret> secret(std::string_view defaultAction, std::istream& in) const;
};

// "preserve", "replace", "clear" (exact, case-sensitive) or an error naming
// the flag and the accepted words.
Result<kelvo::v1::GitProxySecretAction> gitProxySecretAction(std::string_view text);

// The largest public key file read: an OpenSSH public key line is a few
// kilobytes at most, and a bound keeps a wrong path (a device, an endless
// pipe) from being read forever.
inline constexpr std::size_t kMaxPublicKeyBytes = 64 << 10;

// The key text from exactly one of --public-key and --public-key-file, both
// trimmed of surrounding white space. A public key is not secret: the file is
// not checked for its permissions, and "-" is a file name like any other.
Result<std::string> readSSHPublicKey(const std::string& publicKey, const std::string& publicKeyFile);

}  // namespace kelvo::cmd
