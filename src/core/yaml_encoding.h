#pragma once
// What a YAML stream may hold before any parser reads it. yaml-cpp drops
// control characters silently and passes invalid UTF-8 through, where a Go
// YAML reader refuses both; a value read through it could then differ from
// the file, or fail to survive being written back. Readers check here first.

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
