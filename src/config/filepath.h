#pragma once
// Lexical path handling for the configuration file's location, with the
// results Go's path/filepath gives, which users of the configuration know
// from Go tools.

#include <string>
#include <string_view>

namespace kelvo::config {

// filepath.Clean: the shortest equivalent path, lexically ("" gives ".").
std::string cleanPath(std::string_view p);
// filepath.Join of non-empty elements, cleaned.
std::string joinPath(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {});
// filepath.Dir: everything but the last element, cleaned.
std::string dirName(std::string_view p);

}  // namespace kelvo::config
