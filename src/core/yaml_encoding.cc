#include "core/yaml_encoding.h"

#include <algorithm>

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

}  // namespace

std::optional<YamlEncodingFault> findYamlEncodingFault(std::string_view s) {
  constexpr std::string_view kControl = "control characters are not allowed";
  for (std::size_t i = 0; i < s.size();) {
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
