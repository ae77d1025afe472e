#pragma once
// Reading the configuration file's YAML over a configuration: keys that are
// present replace the values already there, unknown keys are ignored, null
// leaves a value alone (and empties a list), and a value of the wrong shape
// is reported with its line. Nesting deeper than the reader's limit is
// refused naming `source` (the file), the line and the limit.

#include <string>
#include <string_view>

#include "config/config.h"

namespace kelvo::config {

Result<void> decodeConfig(std::string_view text, Config& cfg, const std::string& source = {});

}  // namespace kelvo::config
