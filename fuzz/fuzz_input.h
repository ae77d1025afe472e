#pragma once
// Helpers shared by the fuzz targets: the input as text, and the input cut
// into the several texts a target needs (words of a command line, a URL and
// the proxy variables).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text cut at each NUL byte, at most `maxFields` pieces (the last one
// keeps any further NULs). An input without NUL is one field.
inline std::vector<std::string> splitFields(std::string_view text, size_t maxFields) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < maxFields) {
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    fields.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  fields.emplace_back(text);
  return fields;
}

}  // namespace kelvo::fuzz
