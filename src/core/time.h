#pragma once
// A point in time that keeps the UTC offset it was given (as Go's time.Time
// does for RFC 3339 values), with the zero value meaning "unset".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/duration.h"
#include "core/error.h"

namespace kelvo {

// Seconds and nanoseconds are kept apart, as Go does, so that every year an
// RFC 3339 text can name (0000 to 9999) is represented: a single count of
// nanoseconds would overflow after 2262, and services do send "9999-12-31"
// to mean "forever".
class Time {
 public:
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  using Seconds = std::chrono::sys_seconds;

  Time() = default;  // the zero time: unset
  Time(Instant at, int offsetSeconds = 0);
  // `nanos` is normalised into [0, 1e9) by carrying into the seconds.
  Time(Seconds sec, std::int64_t nanos, int offsetSeconds = 0);

  static Time now();  // UTC, offset 0

  bool isZero() const { return !set_; }
  // Whole seconds since the Unix epoch (floored) and the nanoseconds within.
  Seconds unixSeconds() const { return sec_; }
  std::int32_t nanos() const { return nsec_; }
  // The instant in nanoseconds; saturates outside 1678 to 2262, so use it
  // only for clock arithmetic near the present.
  Instant instant() const;
  int offsetSeconds() const { return offset_; }
  // The same instant written with offset zero.
  Time utc() const { return set_ ? Time(sec_, nsec_, 0) : *this; }

  Time add(Duration d) const;
  // this - other, saturating at the largest and smallest Duration as Go does.
  Duration sub(const Time& other) const;
  bool before(const Time& other) const { return sec_ < other.sec_ || (sec_ == other.sec_ && nsec_ < other.nsec_); }
  bool after(const Time& other) const { return other.before(*this); }

  // RFC 3339 with the value's own offset ("Z" for zero) and the fraction only
  // when it is not zero, up to nine digits without trailing zeros.
  std::string formatRFC3339Nano() const;
  // time.Parse(time.RFC3339, s), with Go's error texts.
  static Result<Time> parseRFC3339(std::string_view s);

  friend bool operator==(const Time& a, const Time& b) {
    return a.set_ == b.set_ && (!a.set_ || (a.sec_ == b.sec_ && a.nsec_ == b.nsec_ && a.offset_ == b.offset_));
  }

 private:
  Seconds sec_{};
  std::int32_t nsec_ = 0;  // [0, 1e9)
  int offset_ = 0;
  bool set_ = false;
};

}  // namespace kelvo
