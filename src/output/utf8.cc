/*
 * Decodes UTF-8 one sequence at a time. The lead byte sets the length and the range allowed for
 * the second byte, and later bytes add six bits each. Counting and validation both step through
 * the text by the size decode returns, which is at least 1, so their loops end.
 */
#include "output/utf8.h"

namespace kelvo::output::utf8 {
namespace {

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

Rune decode(std::string_view s, std::size_t i) {
  // Size 1 makes callers skip just the bad byte: a cut-off E2 82 counts as two runes.
  constexpr Rune kInvalid{0xFFFD, 1, false};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t size = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kInvalid;
  }
  // This must come before the reads below, which would otherwise run past the end of the view.
  if (i + size > s.size()) return kInvalid;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return kInvalid;
  // For E2 82 AC the value goes from 0x2 to 0x82 here, then to 0x20AC in the loop.
  value = (value << 6) | (b1 & 0x3F);
  for (std::size_t k = 2; k < size; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(b)) return kInvalid;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size, true};
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode(s, i).size) ++n;
  return n;
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Rune r = decode(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

}  // namespace kelvo::output::utf8
