#pragma once
// The simulator's clock. Every rule that depends on time (bots leaving
// Pending, tokens and codes expiring) reads it, so tests can use a clock that
// stands still and the control API can move time forward.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo::sim {

using TimePoint = std::chrono::system_clock::time_point;

class SimClock {
 public:
  // Follows the system clock, shifted by every advance().
  SimClock() = default;
  // Stands still at `start` and moves only with advance().
  static SimClock manual(TimePoint start);

  SimClock(const SimClock& o);
  SimClock& operator=(const SimClock& o);

  TimePoint now() const;
  void advance(std::chrono::milliseconds d);

 private:
  mutable std::mutex mu_;
  std::optional<TimePoint> fixed_;
  std::chrono::milliseconds offset_{0};
};

// RFC 3339 in UTC with the fraction only when it is not zero ("2026-01-02T03:04:05Z").
std::string rfc3339(TimePoint t);
// Parses what rfc3339() and other RFC 3339 writers produce; nullopt when malformed.
std::optional<TimePoint> parseRfc3339(const std::string& s);

}  // namespace kelvo::sim
