#pragma once
// `kelvo addon ssh`: the external public keys, bot assignments, reachable
// bots and connection guidance of one SSH JumpHost addon instance.

#include <string>

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/runtime_factory.h"
#include "core/error.h"

namespace kelvo::cmd {

cli::Command newSSHCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newSSHKeyCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newSSHAssignmentCmd(runtimeFactory runtime, protoPrinter print);

// The largest public key file read: an OpenSSH public key line is a few
// kilobytes at most, and a bound keeps a wrong path (a device, an endless
// pipe) from being read forever.
inline constexpr std::size_t kMaxPublicKeyBytes = 64 << 10;

// The key text from exactly one of --public-key and --public-key-file, both
// trimmed of surrounding white space. A public key is not secret: the file is
// not checked for its permissions, and "-" is a file name like any other.
Result<std::string> readSSHPublicKey(const std::string& publicKey, const std::string& publicKeyFile);

}  // namespace kelvo::cmd
