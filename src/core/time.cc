/*
 * Holds a moment as whole seconds since the epoch, a nanosecond part and an offset, and does
 * arithmetic, RFC 3339 output and parsing on it. Both constructors keep the nanosecond part
 * between 0 and 999,999,999, also before the epoch, and the text form depends on that. Seconds
 * kept apart reach further than one 64-bit nanosecond count, so conversions to such a count
 * saturate. The offset affects how a moment is written, not which moment it is.
 */
#include "core/time.h"

#include <limits>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/time_digits.h"

namespace kelvo {
namespace {

using namespace std::chrono;

constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The calendar supplies the length, so February has 29 days in 2024 and 28 in 2023.
int daysIn(int month, int year) {
  return static_cast<int>(unsigned(year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))).day()));
}

// The sign stands outside the padded width: -5 at width 4 becomes -0005.
void appendPadded(std::string& out, long long v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  out += fmt::format("{:0{}d}", v, width);
}

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

Time::Time(Instant at, int offsetSeconds) : offset_(offsetSeconds), set_(true) {
  // Rounds towards the past, not towards zero: one nanosecond before the epoch is second -1 plus
  // 999,999,999 ns.
  sec_ = floor<seconds>(at);
  nsec_ = static_cast<std::int32_t>((at - sec_).count());
}

// `nanos` may be negative or exceed a second. For -1,500,000,000 the division carries -1 second
// and leaves -500,000,000, which borrows another: -2 seconds and 500,000,000 ns.
Time::Time(Seconds sec, std::int64_t nanos, int offsetSeconds)
    : sec_(sec + seconds(nanos / kNanosPerSecond)), offset_(offsetSeconds), set_(true) {
  nanos %= kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    sec_ -= seconds(1);
  }
  nsec_ = static_cast<std::int32_t>(nanos);
}

Time Time::now() { return Time(time_point_cast<nanoseconds>(system_clock::now()), 0); }

Time::Instant Time::instant() const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ns = 0;
  // A signed 64-bit nanosecond count spans about 292 years either side of 1970, so a time in the
  // year 2500 gives the maximum.
  if (__builtin_mul_overflow(sec_.time_since_epoch().count(), kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, std::int64_t{nsec_}, &ns)) {
    ns = sec_.time_since_epoch().count() < 0 ? kMin : kMax;
  }
  return Instant(nanoseconds(ns));
}

Time Time::add(Duration d) const {
  // An unset time stays unset, whatever is added.
  if (!set_) return *this;
  // Splitting the duration keeps the nanosecond sum below two seconds in size; the constructor
  // then carries or borrows.
  return Time(sec_ + seconds(d.count() / kNanosPerSecond), std::int64_t{nsec_} + d.count() % kNanosPerSecond, offset_);
}

Duration Time::sub(const Time& other) const {
  const std::int64_t secs = sec_.time_since_epoch().count() - other.sec_.time_since_epoch().count();
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, std::int64_t{nsec_} - other.nsec_, &ns)) {
    // The overflowed product no longer shows the direction, so the order of the two times picks
    // the limit.
    return before(other) ? Duration::min() : Duration::max();
  }
  return Duration(ns);
}

std::string Time::formatRFC3339Nano() const {
  // Shifting by the offset gives the local clock. Flooring to days keeps the time of day
  // non-negative before the epoch as well.
  auto local = sec_ + seconds(offset_);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  long long secs = (local - day).count();
  long long frac = nsec_;

  std::string out;
  appendPadded(out, int(ymd.year()), 4);
  out += fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", unsigned(ymd.month()), unsigned(ymd.day()), secs / 3600,
                     secs / 60 % 60, secs % 60);
  if (frac != 0) {
    // Nine digits preserve the leading zeros: 50,000,000 ns becomes 050000000, then .05 once
    // trailing zeros go. The loop stops because the fraction is not zero.
    std::string digits = fmt::format("{:09d}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  // Z is written for an exact zero only; an offset of 30 seconds gives +00:00.
  if (offset_ == 0) {
    out += 'Z';
    return out;
  }
  int zone = offset_ / 60;  // whole minutes, as the offset is written
  out += zone < 0 ? '-' : '+';
  // The sign is already written, so -330 minutes can split into 05:30.
  if (zone < 0) zone = -zone;
  out += fmt::format("{:02d}:{:02d}", zone / 60, zone % 60);
  return out;
}

// Follows the general layout parser for "2006-01-02T15:04:05Z07:00", which
// accepts everything the strict RFC 3339 parser accepts and a little more
// (one-digit hour, comma before the fraction, offset hour 24), with the same
// error texts.
Result<Time> Time::parseRFC3339(std::string_view s) {
  auto cannot = [&](std::string_view valueElem, std::string_view layoutElem) {
    return fail(fmt::format("parsing time {} as {}: cannot parse {} as {}", timeQuote(s), timeQuote(kRFC3339),
                            timeQuote(valueElem), timeQuote(layoutElem)));
  };
  auto outOfRange = [&](std::string_view what) {
    return fail(fmt::format("parsing time {}: {} out of range", timeQuote(s), what));
  };
  auto literal = [&](std::string_view& v, char c) {
    if (v.empty() || v[0] != c) return false;
    v.remove_prefix(1);
    return true;
  };

  std::string_view v = s;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nsec = 0;

  if (v.size() < 4 || !isDigit(v, 0) || !isDigit(v, 1) || !isDigit(v, 2) || !isDigit(v, 3)) return cannot(v, "2006");
  year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);

  if (!literal(v, '-')) return cannot(v, "-");
  // Keeps the text from the start of the element, because the error quotes it from there even if
  // `v` has moved.
  std::string_view hold = v;
  if (!takeTimeNumber(v, true, month)) return cannot(hold, "01");
  if (month < 1 || month > 12) return outOfRange("month");

  if (!literal(v, '-')) return cannot(v, "-");
  hold = v;
  if (!takeTimeNumber(v, true, day)) return cannot(hold, "02");

  if (!literal(v, 'T')) return cannot(v, "T");
  hold = v;
  if (!takeTimeNumber(v, false, hour)) return cannot(hold, "15");
  if (hour >= 24) return outOfRange("hour");

  if (!literal(v, ':')) return cannot(v, ":");
  hold = v;
  if (!takeTimeNumber(v, true, minute)) return cannot(hold, "04");
  if (minute >= 60) return outOfRange("minute");

  if (!literal(v, ':')) return cannot(v, ":");
  hold = v;
  if (!takeTimeNumber(v, true, second)) return cannot(hold, "05");
  if (second >= 60) return outOfRange("second");

  nsec = takeFraction(v);

  int offset = 0;
  hold = v;
  if (!v.empty() && v[0] == 'Z') {
    v.remove_prefix(1);
  } else {
    // A numeric zone takes six characters, such as +05:30. Checking this first keeps the fixed
    // positions below inside the text.
    if (v.size() < 6 || v[3] != ':') return cannot(hold, "Z07:00");
    std::string_view hh = v.substr(1, 2), mm = v.substr(4, 2);
    char sign = v[0];
    v.remove_prefix(6);
    int hr = 0, mi = 0;
    bool ok = takeTimeNumber(hh, true, hr) && takeTimeNumber(mm, true, mi);
    // The ranges come before the sign check, so "*25:00" is reported as a bad offset hour, not as
    // a layout mismatch.
    if (hr > 24) return outOfRange("time zone offset hour");
    if (mi > 60) return outOfRange("time zone offset minute");
    if (!ok || (sign != '+' && sign != '-')) return cannot(hold, "Z07:00");
    offset = (hr * 60 + mi) * 60;
    if (sign == '-') offset = -offset;
  }

  if (!v.empty()) return fail(fmt::format("parsing time {}: extra text: {}", timeQuote(s), timeQuote(v)));
  // The day waits until the whole text is read, so extra text after 30 February is reported first.
  // It must still precede the date conversion, which needs a real day.
  if (day < 1 || day > daysIn(month, year)) return outOfRange("day");

  auto date = sys_days(std::chrono::year(year) / month / day);
  // The fields are local time, so the offset is taken off to reach UTC: 12:00 at +02:00 is stored
  // as 10:00.
  Seconds at = date + hours(hour) + minutes(minute) + seconds(second) - seconds(offset);
  return Time(at, nsec, offset);
}

}  // namespace kelvo
