#pragma once
// Repeatable key=value flags (addon parameters) as a map.

#include <map>
#include <string>
#include <vector>

namespace kelvo::cmd {

// Splits each value at its first "=": the key before, the value after (which
// may hold more "="). A value without "=" is dropped; a later key replaces an
// earlier one; nothing is trimmed. An empty list gives an empty map, so the
// request carries no parameters at all.
std::map<std::string, std::string> parseKV(const std::vector<std::string>& values);

}  // namespace kelvo::cmd
