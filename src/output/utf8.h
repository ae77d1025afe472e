#pragma once
// UTF-8 decoding with Go's rules (utf8.DecodeRuneInString): overlong forms,
// surrogates and values above U+10FFFF are invalid, and an invalid sequence
// is consumed one byte at a time. Both the table writer (cell widths) and the
// JSON encoder (rejecting invalid text) must agree with Go on this.

#include <cstddef>
#include <string_view>

namespace kelvo::output::utf8 {

struct Rune {
  char32_t value = 0;  // U+FFFD when invalid
  std::size_t size = 1;
  bool valid = false;
};

// Decodes the sequence starting at s[i] (i < s.size()).
Rune decode(std::string_view s, std::size_t i);

// utf8.RuneCount: code points, each invalid byte counting as one.
std::size_t runeCount(std::string_view s);

// utf8.ValidString.
bool valid(std::string_view s);

}  // namespace kelvo::output::utf8
