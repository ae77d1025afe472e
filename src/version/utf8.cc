/*
 * Decodes one UTF-8 sequence by taking its length from the first byte, then checking and folding
 * in the bytes that follow.
 */
#include "version/utf8.h"

namespace kelvo::version {

DecodedRune decodeRune(std::string_view s, std::size_t i) {
  constexpr DecodedRune kInvalid{U'\uFFFD', 1, false};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t width = 0;
  char32_t rune = 0;
  // The allowed range of the second byte rules out overlong forms,
  // surrogates and values above U+10FFFF in one check.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + width > s.size()) return kInvalid;
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return kInvalid;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, width, true};
}

}  // namespace kelvo::version
