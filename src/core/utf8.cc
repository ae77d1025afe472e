#include "core/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvo::utf8 {

Rune decode(std::string_view s, std::size_t i) {
  constexpr Rune kInvalid{};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t size = 0;
  char32_t value = 0;
  // The allowed range of the second byte rules out overlong forms,
  // surrogates and values above U+10FFFF in one check.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (i + size > s.size()) return kInvalid;
  for (std::size_t k = 1; k < size; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return kInvalid;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size, true};
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode(s, i).size) ++n;
  return n;
}

namespace {

// Whether every byte is ASCII, read eight at a time with no branch but the
// loop's: most texts are, and then need nothing more.
bool allAscii(std::string_view s) {
  const std::size_t n = s.size();
  std::uint64_t any = 0;
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, s.data() + i, 8);
      any |= word;
    }
    std::memcpy(&word, s.data() + n - 8, 8);  // the last eight, overlapping
    any |= word;
  } else {
    for (char c : s) any |= static_cast<unsigned char>(c);
  }
  return (any & 0x8080808080808080u) == 0;
}

}  // namespace

bool valid(std::string_view s) {
  if (allAscii(s)) return true;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    // Eight bytes at a time while they are ASCII, as most text is: the
    // records of a large answer hold tens of thousands of short texts, and
    // each is checked before anything is printed.
    if constexpr (std::endian::native == std::endian::little) {
      if (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (const std::uint64_t high = word & 0x8080808080808080u; high != 0) {
          i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
        } else {
          i += 8;
          continue;
        }
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = decode(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace kelvo::utf8
