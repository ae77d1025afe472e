#pragma once
// Reading the process environment, where an unset variable and an empty one
// mean the same: nothing given.

#include <string>

namespace kelvo {

// The value of an environment variable, empty when unset.
std::string getEnv(const char* name);

}  // namespace kelvo
