/*
 * Keeps the serialized answers of mutating calls by user, procedure and key, so that a caller can
 * look up before a change and store the answer after it.
 */
#include "sim/service/idempotency.h"

#include "core/quote.h"

namespace kelvo::sim {
namespace {

constexpr std::chrono::hours kKeep{24};

}  // namespace

bool isMutating(const std::string& m) {
  // Matches a case-sensitive prefix of the bare method name: "CreateSSHKey" is mutating,
  // "ListSSHKeys" is not. A mutating procedure that starts with another verb needs that verb added
  // here.
  for (const char* verb : {"Create", "Update", "Delete", "Upgrade", "Rotate", "Revoke", "Assign", "Unassign", "Put",
                           "Control", "Review", "Stop", "Start", "Force", "Blacklist", "Set"}) {
    if (m.starts_with(verb)) return true;
  }
  return false;
}

Result<std::optional<std::string>> IdempotencyCache::lookup(const std::string& user, const std::string& procedure,
                                                            const std::string& key, const std::string& request) {
  TimePoint now = clock_.now();
  // An entry exactly 24 hours old still counts. Older ones go at the next lookup, and a replay
  // does not renew an entry's age.
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.at + kKeep < now; });
  auto it = entries_.find({user, procedure, key});
  if (it == entries_.end()) return std::optional<std::string>{};
  if (it->second.request != request)
    return fail(Error::connect(Code::FailedPrecondition,
                               "idempotency key " + goQuote(key) + " was already used for a different request"));
  return std::optional<std::string>{it->second.response};
}

void IdempotencyCache::store(const std::string& user, const std::string& procedure, const std::string& key,
                             const std::string& request, std::string response) {
  entries_[{user, procedure, key}] = Entry{request, std::move(response), clock_.now()};
}

}  // namespace kelvo::sim
