#pragma once
// What a YAML stream may hold before any parser reads it: a Go YAML reader
// refuses control characters and bytes that are no UTF-8. Readers check here
// first, so the fault is reported with its line and only after the whole
// documents before it (the parser underneath meets it while reading ahead,
// before those documents are handed out).

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvo {

struct YamlEncodingFault {
  std::size_t offset;     // of the first byte at fault
  int line;               // 1-based line of that byte
  std::string_view problem;  // "invalid UTF-8" or "control characters are not allowed"
};

// The first byte that is not a tab, a line end, printable ASCII, NEL or a
// printable character above (a byte order mark included); nullopt when
// there is none.
std::optional<YamlEncodingFault> findYamlEncodingFault(std::string_view s);

}  // namespace kelvo
