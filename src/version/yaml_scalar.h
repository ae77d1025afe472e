#pragma once
// One entry of a top-level YAML block mapping, with the scalar styles Go's
// gopkg.in/yaml.v3 encoder picks, so the YAML report matches byte for byte:
// plain when the text reads back as the same string, quoted when it would
// read back as another type (a number, a boolean, null, a timestamp such as
// "2026-10-09T17:57:09Z") or cannot be written plain, a literal block for
// multi-line text.

#include <string>
#include <string_view>

namespace kelvo::version {

// "key: value\n" for a key that is a plain word. Multi-line values become a
// literal block indented by four spaces.
std::string yamlEntry(std::string_view key, std::string_view value);

// Whether `s`, written plain, reads back as a string (and not as a bool,
// null, number or timestamp, including the YAML 1.1 booleans and base-60
// floats that the encoder also keeps away from plain style).
bool yamlPlainReadsAsString(std::string_view s);

}  // namespace kelvo::version
