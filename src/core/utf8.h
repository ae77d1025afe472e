#pragma once
// UTF-8 decoding with Go's rules (utf8.DecodeRuneInString): overlong forms,
// surrogates and values above U+10FFFF are invalid, and an invalid or cut-off
// sequence is consumed one byte at a time as U+FFFD. Quoting, case folding,
// cell widths and the JSON and YAML writers all read text this one way, so
// they agree with each other and with Go on every input.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::utf8 {

struct Rune {
  char32_t value = 0xFFFD;  // U+FFFD when invalid
  std::size_t size = 1;     // bytes consumed, at least 1
  bool valid = false;       // false: one invalid byte
};

// Decodes the sequence starting at s[i] (i < s.size()).
Rune decode(std::string_view s, std::size_t i);

// utf8.RuneCountInString: code points, each invalid byte counting as one.
std::size_t runeCount(std::string_view s);

// utf8.ValidString.
bool valid(std::string_view s);

// utf8.AppendRune for a valid code point (not a surrogate, at most U+10FFFF).
void append(std::string& out, char32_t r);

}  // namespace kelvo::utf8
