#include "core/yaml_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace kelvo {
namespace {

bool allowedRune(char32_t r) {
  return r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

YamlEncodingFault faultAt(std::string_view s, std::size_t offset, std::string_view problem) {
  const auto newlines = std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return {offset, 1 + static_cast<int>(newlines), problem};
}

// Whether none of the eight bytes of `word` is a control character, DEL or
// a byte of a multi-byte sequence: printable ASCII, which is always allowed.
bool printableAscii(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  const std::uint64_t del = word ^ (0x7F * kOnes);
  return ((word | ((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del)) & kHigh) == 0;
}

}  // namespace

std::optional<YamlEncodingFault> findYamlEncodingFault(std::string_view s) {
  constexpr std::string_view kControl = "control characters are not allowed";
  for (std::size_t i = 0; i < s.size();) {
    // Eight bytes at a time while they are printable ASCII: a configuration
    // file is mostly that, and every command reads one.
    std::uint64_t word;
    while (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), printableAscii(word))) i += 8;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      return faultAt(s, i, kControl);
    }
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) return faultAt(s, i, "invalid UTF-8");
    if (!allowedRune(r.value)) return faultAt(s, i, kControl);
    i += r.size;
  }
  return std::nullopt;
}

}  // namespace kelvo
