#pragma once
// Replays of mutating calls that carry the same Idempotency-Key header: the
// first successful answer is kept for a day and given again, without doing
// the change twice. The same key on a different request is refused.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/error.h"
#include "sim/model/clock.h"

namespace kelvo::sim {

class IdempotencyCache {
 public:
  explicit IdempotencyCache(const SimClock& clock) : clock_(clock) {}

  // The kept answer (serialized response) of an earlier call with this key,
  // nullopt when there was none, or failed_precondition when the key was
  // used for a different request.
  Result<std::optional<std::string>> lookup(const std::string& user, const std::string& procedure,
                                            const std::string& key, const std::string& request);
  void store(const std::string& user, const std::string& procedure, const std::string& key,
             const std::string& request, std::string response);
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string request;
    std::string response;
    TimePoint at;
  };
  const SimClock& clock_;
  std::map<std::tuple<std::string, std::string, std::string>, Entry> entries_;
};

// True for procedures that change state (Create..., Update..., Delete..., ...).
bool isMutating(const std::string& method_name);

}  // namespace kelvo::sim
