#include "cmd/network_usage_range.h"

#include <chrono>

namespace kelvo::cmd {
namespace {

Time inUTC(const Time& t) { return Time(t.instant(), 0); }

Time monthStart(const Time& t) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(t.instant())};
  return Time(sys_days{day.year() / day.month() / 1}, 0);
}

}  // namespace

Result<NetworkUsageRange> networkUsageRange(std::string_view start, std::string_view end, const Time& now) {
  NetworkUsageRange r;
  if (end.empty()) {
    r.end = inUTC(now);
  } else {
    auto parsed = Time::parseRFC3339(end);
    if (!parsed) return std::unexpected(Error::wrap("invalid --end", parsed.error()));
    r.end = inUTC(*parsed);
  }
  if (start.empty()) {
    r.start = monthStart(r.end);
  } else {
    auto parsed = Time::parseRFC3339(start);
    if (!parsed) return std::unexpected(Error::wrap("invalid --start", parsed.error()));
    r.start = inUTC(*parsed);
  }
  const Duration span = r.end.sub(r.start);
  if (span <= Duration::zero() || span > std::chrono::hours(31 * 24)) {
    return fail("--end must be after --start and within 31 days");
  }
  return r;
}

}  // namespace kelvo::cmd
