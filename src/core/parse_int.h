#pragma once
// Go's strconv.ParseInt and ParseUint with base 0, the integer reading that
// flag values and YAML scalars share: a 0x, 0o or 0b prefix, a bare leading 0
// for octal, and underscores only between digits (or after a prefix). The
// callers word the failure themselves (a flag's "strconv.ParseInt: ..." text,
// a YAML scalar that stays a string), so it is a code here.

#include <cstdint>
#include <expected>
#include <string_view>

namespace kelvo {

enum class IntSyntax { Invalid, OutOfRange };

// strconv.ParseUint(s, 0, bitSize), bitSize 1 to 64. As in Go, a value that
// overflows is out of range even when a later character is not a digit.
std::expected<std::uint64_t, IntSyntax> parseUintBase0(std::string_view s, int bitSize);
// strconv.ParseInt(s, 0, bitSize), bitSize 1 to 64: an optional sign, then
// the digits of parseUintBase0.
std::expected<std::int64_t, IntSyntax> parseIntBase0(std::string_view s, int bitSize);

// Whether the underscores of a number literal (with an optional sign and
// base prefix) only separate digits, as Go requires of integers and floats.
bool underscoresSeparateDigits(std::string_view s);

}  // namespace kelvo
