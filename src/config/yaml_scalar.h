#pragma once
// How a plain (unquoted, untagged) YAML scalar is typed when read back, so the
// reader can name a value's type in its errors and accept timestamps, and the
// writer can quote every string that would otherwise read back as something
// else ("true", "1.0", "~", "2026-10-09").

#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"

namespace kelvo::config {

// The short tag a plain scalar resolves to: "!!null", "!!bool", "!!int",
// "!!float", "!!timestamp", "!!merge" or "!!str".
std::string resolvePlainTag(std::string_view s);

// A plain scalar written as a YAML timestamp ("2024-01-02", "2024-1-2 3:04:05",
// "2024-01-02T10:00:00.5+02:00"); nullopt when it is not one.
std::optional<Time> parseYAMLTimestamp(std::string_view s);

// Whether a string may be written as a plain scalar and read back as the same
// string: it resolves to !!str, is no YAML 1.1 boolean ("yes", "off") or
// sexagesimal number ("1:20"), and has no character that plain style forbids.
bool canWritePlain(std::string_view s);

}  // namespace kelvo::config
