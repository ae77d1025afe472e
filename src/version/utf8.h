#pragma once
// Decoding of one UTF-8 sequence with the rules of Go's utf8.DecodeRune, which
// both the JSON and the YAML writers follow for invalid input.

#include <cstddef>
#include <string_view>

namespace kelvo::version {

struct DecodedRune {
  char32_t rune;
  std::size_t width;  // bytes consumed, at least 1
  bool valid;         // false: an invalid byte, rune is U+FFFD and width 1
};

// Decodes the sequence starting at s[i] (i < s.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
DecodedRune decodeRune(std::string_view s, std::size_t i);

}  // namespace kelvo::version
