/*
 * Reads the time as a base, either the system clock or a fixed start, plus an offset that
 * advance() adds to. A mutex guards both parts, so a reader never sees half a change.
 */
#include "sim/model/clock.h"

#include "core/time.h"

namespace kelvo::sim {

SimClock SimClock::manual(TimePoint start) {
  SimClock c;
  c.fixed_ = start;
  return c;
}

SimClock::SimClock(const SimClock& o) {
  std::lock_guard lock(o.mu_);
  fixed_ = o.fixed_;
  offset_ = o.offset_;
}

SimClock& SimClock::operator=(const SimClock& o) {
  // Without this check, assigning a clock to itself would lock the same mutex twice.
  if (this == &o) return *this;
  // Taking both locks together avoids a deadlock when two clocks are assigned to each other at
  // once.
  std::scoped_lock lock(mu_, o.mu_);
  fixed_ = o.fixed_;
  offset_ = o.offset_;
  return *this;
}

TimePoint SimClock::now() const {
  std::lock_guard lock(mu_);
  return (fixed_ ? *fixed_ : std::chrono::system_clock::now()) + offset_;
}

void SimClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  offset_ += d;
}

std::string rfc3339(TimePoint t) {
  return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(t), 0).formatRFC3339Nano();
}

std::optional<TimePoint> parseRfc3339(const std::string& s) {
  auto t = Time::parseRFC3339(s);
  if (!t) return std::nullopt;
  return std::chrono::time_point_cast<TimePoint::duration>(t->instant());
}

}  // namespace kelvo::sim
