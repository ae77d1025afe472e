/*
 * Resolves the end first, then the start, which may be derived from it, and checks the span last.
 * Both texts become UTC before any arithmetic, so an offset in the input cannot shift the month
 * chosen.
 */
#include "cmd/network_usage_range.h"

#include <chrono>

namespace kelvo::cmd {
namespace {

Time monthStart(const Time& t) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(t.unixSeconds())};
  return Time(Time::Seconds(sys_days{day.year() / day.month() / 1}), 0, 0);
}

}  // namespace

Result<NetworkUsageRange> networkUsageRange(std::string_view start, std::string_view end, const Time& now) {
  NetworkUsageRange r;
  if (end.empty()) {
    r.end = now.utc();
  } else {
    auto parsed = Time::parseRFC3339(end);
    if (!parsed) return std::unexpected(Error::wrap("invalid --end", parsed.error()));
    r.end = parsed->utc();
  }
  if (start.empty()) {
    // An end of 2024-03-15T10:00Z gives 2024-03-01T00:00Z. This default never exceeds the 31-day
    // limit, as no month is longer.
    r.start = monthStart(r.end);
  } else {
    auto parsed = Time::parseRFC3339(start);
    if (!parsed) return std::unexpected(Error::wrap("invalid --start", parsed.error()));
    r.start = parsed->utc();
  }
  const Duration span = r.end.sub(r.start);
  // Exactly 31 days passes; equal instants are refused.
  if (span <= Duration::zero() || span > std::chrono::hours(31 * 24)) {
    return fail("--end must be after --start and within 31 days");
  }
  return r;
}

}  // namespace kelvo::cmd
