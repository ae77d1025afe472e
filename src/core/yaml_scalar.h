#pragma once
// Plain YAML scalars as a Go YAML reader types them, and the scalar styles a
// Go YAML writer picks. The configuration reader names a value's type in its
// errors and accepts timestamps; the configuration writer and the version
// report both quote every string that would otherwise read back as something
// else ("true", "1.0", "~", "2026-10-09"); the report matches the Go encoder's
// choice of plain, single-quoted, double-quoted or literal style byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"

namespace kelvo {

// The short tag a plain scalar resolves to: "!!null", "!!bool", "!!int",
// "!!float", "!!timestamp" or "!!str".
std::string resolvePlainTag(std::string_view s);

// A plain scalar written as a YAML timestamp ("2024-01-02", "2024-1-2 3:04:05",
// "2024-01-02T10:00:00.5+02:00"); nullopt when it is not one.
std::optional<Time> parseYAMLTimestamp(std::string_view s);

// Whether `s`, written plain, reads back as the same string: it resolves to
// !!str and is no YAML 1.1 boolean ("yes", "off") or base-60 number ("1:20"),
// which the encoder also keeps away from plain style for older readers.
bool yamlPlainReadsAsString(std::string_view s);

// `s` as a double-quoted scalar with the encoder's escapes ("\t", "\n",
// "\x01", "\u00a0" spelled as "\_", "\U0001F600", ...); an invalid UTF-8 byte
// is written as "\xNN".
std::string yamlDoubleQuoted(std::string_view s);

// "key: value\n" for a key that is a plain word, in a top-level block
// mapping: plain when the text reads back as the same string, quoted when it
// would read back as another type or cannot be written plain, a literal block
// indented by four spaces for multi-line text.
std::string yamlEntry(std::string_view key, std::string_view value);

}  // namespace kelvo
