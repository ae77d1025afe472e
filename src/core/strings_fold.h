#pragma once
// Letter case. Case-insensitive comparison with Go's rules
// (strings.EqualFold), so that states the service reports in any letter case
// ("Running", "RUNNING") match the words the command line looks for, exactly
// as users of Go tools expect; and the ASCII-only folding of names that
// protocols define as ASCII (URL schemes, hosts, header names, format words).

#include <string>
#include <string_view>

namespace kelvo {

// unicode.SimpleFold: the next code point, in ascending order with wrap-around,
// that simple case folding treats as the same letter; `r` itself when there is
// none ('A' → 'a', 'a' → 'A', 'K' → 'k', 'k' → U+212A, U+212A → 'K').
char32_t simpleFold(char32_t r);

// strings.EqualFold: whether s and t, read as UTF-8, are equal under simple
// case folding. Invalid bytes read as U+FFFD, one byte at a time.
bool equalFold(std::string_view s, std::string_view t);

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
char asciiLower(char c);
std::string asciiLower(std::string_view s);
// Equal once ASCII letters are folded; other bytes must match exactly.
bool asciiEqualFold(std::string_view s, std::string_view t);

}  // namespace kelvo
