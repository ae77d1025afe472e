#pragma once
// Reading what a command is handed on standard input: a manifest, a secret,
// a token. A read that fails is a failure, never an early end: standard
// input closed (`<&-`), a directory, or an error midway ends the command
// before anything is applied or sent.

#include <cstddef>
#include <istream>
#include <string>

#include "core/error.h"

namespace kelvo {

// All of `in`, or its first `limit` + 1 bytes when it holds more, so that
// the caller names its own limit. When `in` is std::cin the descriptor is
// read directly: the standard stream takes a failed read for the end of the
// input. Failures read "read /dev/stdin: <reason>" and keep the errno.
Result<std::string> readAllInput(std::istream& in, std::size_t limit);

// The first line of `in` without its line end ("\n" or "\r\n"); at the end
// of the input, what came before it. Nothing beyond the line is consumed
// from standard input, so a person can type it on a terminal. More than
// `limit` bytes without a line end fail with
// "read /dev/stdin: the line is longer than <limit> bytes".
Result<std::string> readInputLine(std::istream& in, std::size_t limit);

}  // namespace kelvo
