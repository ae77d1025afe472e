#pragma once
// The write-only secret of a Git Proxy credential: the action asked for and
// the secret inputs, read after the runtime is built.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/command_row.h"
#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

// The secret part of a credential command's flags.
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

// The credential flags, in their help order: the metadata flags (bound to
// `credential.*`) when `withMetadata`, then --secret-action and the four
// secret file flags (read by gitProxyCredentialFlags::from).
std::vector<FlagRow> addGitProxyCredentialFlags(bool withMetadata);

}  // namespace kelvo::cmd
