#pragma once
// The state file of --state: read once at start, written after every change
// by writing a temporary file beside it and renaming it over the old one, so
// a crash never leaves half a file.

#include <optional>
#include <string>

#include "core/error.h"

namespace kelvo::sim {

// The file's text, or nullopt when it does not exist.
Result<std::optional<std::string>> readStateFile(const std::string& path);
Result<void> writeStateFile(const std::string& path, const std::string& text);

}  // namespace kelvo::sim
