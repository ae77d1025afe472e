#pragma once
// Writing a configuration as the text of its file: keys in a fixed order,
// empty lists as [], a user entry without values as {}, and every string that
// would read back as something else quoted.

#include <string>

#include "config/config.h"

namespace kelvo::config {

std::string encodeConfig(const Config& cfg);

}  // namespace kelvo::config
