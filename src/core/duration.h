#pragma once
// Durations with Go's text forms: "90s", "5m", "1h30m", "1.5h", "-1s" parse,
// and values print compactly ("5m0s", "1.5s", "100ms").

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo {

using Duration = std::chrono::nanoseconds;

// time.ParseDuration, with its error texts ("time: invalid duration \"x\"").
Result<Duration> parseDuration(std::string_view s);
// time.Duration.String.
std::string formatDuration(Duration d);

}  // namespace kelvo
