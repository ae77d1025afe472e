#pragma once
// Go's strconv number and boolean parsers as flag values use them, with Go's
// error texts ("strconv.ParseInt: parsing \"x\": invalid syntax"), so that a
// rejected flag value reads the same as in Go-built tools.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::cli {

// strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
Result<bool> parseBool(std::string_view s);
// strconv.ParseInt(s, 0, bitSize): sign, 0x/0o/0b prefixes, a bare leading 0
// for octal, underscores between digits.
Result<int64_t> parseInt(std::string_view s, int bitSize);
// strconv.ParseFloat(s, 64): decimal and hexadecimal forms, underscores,
// inf/infinity/nan in any letter case.
Result<double> parseFloat(std::string_view s);
// strconv.FormatFloat(v, 'g', -1, 64): the shortest text that reads back.
std::string formatFloat(double v);

}  // namespace kelvo::cli
