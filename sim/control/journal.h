#pragma once
// The journal of requests the simulator received, for tests to read back:
// decoded Connect requests with the headers that matter, token-endpoint form
// fields with secrets masked, and what was answered. Bounded: the oldest
// entries go first.

#include <cstdint>
#include <deque>

#include <nlohmann/json.hpp>

#include "sim/model/clock.h"

namespace kelvo::sim {

class Journal {
 public:
  explicit Journal(const SimClock& clock, size_t capacity = 10000) : clock_(clock), capacity_(capacity) {}

  // Stamps the entry with a sequence number ("seq") and the time ("time"),
  // and returns the number.
  uint64_t add(nlohmann::json entry);
  // Sets the members of `fields` on entry `seq`, if it is still kept: a call
  // that waits is journaled when it starts and completed when it ends.
  void amend(uint64_t seq, const nlohmann::json& fields);
  // {"entries": [entries with seq > after], "next": the last seq}
  nlohmann::json since(uint64_t after) const;
  void clear() { entries_.clear(); }

 private:
  const SimClock& clock_;
  size_t capacity_;
  std::deque<nlohmann::json> entries_;
  uint64_t seq_ = 0;
};

}  // namespace kelvo::sim
