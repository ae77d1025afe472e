#pragma once
// Small text and path helpers shared by the configuration code. They follow
// the behaviour users of the configuration know from Go tools: Unicode-aware
// whitespace trimming and lexical path cleaning.

#include <string>
#include <string_view>

namespace kelvo::config {

// strings.TrimSpace: removes leading and trailing Unicode white space.
std::string trimSpace(std::string_view s);
// The value of an environment variable, empty when unset.
std::string getEnv(const char* name);
// filepath.Clean: the shortest equivalent path, lexically ("" gives ".").
std::string cleanPath(std::string_view p);
// filepath.Join of non-empty elements, cleaned.
std::string joinPath(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {});
// filepath.Dir: everything but the last element, cleaned.
std::string dirName(std::string_view p);

}  // namespace kelvo::config
