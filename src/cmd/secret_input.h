#pragma once
// Secret material (passwords, tokens, keys) comes from standard input or from
// a file that only its owner can read. It goes into one request and nowhere
// else: never printed, logged or saved.

#include <cstddef>
#include <istream>
#include <string>

#include "core/error.h"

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

}  // namespace kelvo::cmd
