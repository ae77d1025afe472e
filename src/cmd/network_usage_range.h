#pragma once
// The time range `account network-usage` asks for: exact instants in UTC, the
// rounding to whole hours being the service's job.

#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace kelvo::cmd {

struct NetworkUsageRange {
  Time start;  // UTC
  Time end;    // UTC, exclusive
};

// From the --start and --end texts (RFC 3339, either may be empty) and the
// current time: the end defaults to now, the start to midnight UTC of the
// first day of the end's month; the range must be non-empty and at most 31
// days long.
Result<NetworkUsageRange> networkUsageRange(std::string_view start, std::string_view end, const Time& now);

}  // namespace kelvo::cmd
