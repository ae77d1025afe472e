#pragma once
// A point in time that keeps the UTC offset it was given (as Go's time.Time
// does for RFC 3339 values), with the zero value meaning "unset".

#include <chrono>
#include <string>
#include <string_view>

#include "core/duration.h"
#include "core/error.h"

namespace kelvo {

class Time {
 public:
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

  Time() = default;  // the zero time: unset
  Time(Instant at, int offsetSeconds = 0) : at_(at), offset_(offsetSeconds), set_(true) {}

  static Time now();  // UTC, offset 0

  bool isZero() const { return !set_; }
  Instant instant() const { return at_; }
  int offsetSeconds() const { return offset_; }

  Time add(Duration d) const { return set_ ? Time(at_ + d, offset_) : *this; }
  // this - other.
  Duration sub(const Time& other) const { return at_ - other.at_; }

  // RFC 3339 with the value's own offset ("Z" for zero) and the fraction only
  // when it is not zero, up to nine digits without trailing zeros.
  std::string formatRFC3339Nano() const;
  // time.Parse(time.RFC3339, s), with Go's error texts.
  static Result<Time> parseRFC3339(std::string_view s);

  friend bool operator==(const Time& a, const Time& b) {
    return a.set_ == b.set_ && (!a.set_ || (a.at_ == b.at_ && a.offset_ == b.offset_));
  }

 private:
  Instant at_{};
  int offset_ = 0;
  bool set_ = false;
};

}  // namespace kelvo
