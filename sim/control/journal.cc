/*
 * Keeps the newest entries up to the capacity, numbered so that add's result can be given to amend
 * later.
 */
#include "sim/control/journal.h"

namespace kelvo::sim {

uint64_t Journal::add(nlohmann::json entry) {
  entry["seq"] = ++seq_;
  entry["time"] = rfc3339(clock_.now());
  entries_.push_back(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_front();
  return seq_;
}

// An entry already pushed out by newer ones is not found, and the call changes nothing.
void Journal::amend(uint64_t seq, const nlohmann::json& fields) {
  for (auto& e : entries_) {
    if (e.at("seq").get<uint64_t>() != seq) continue;
    for (const auto& [k, v] : fields.items()) e[k] = v;
    return;
  }
}

nlohmann::json Journal::since(uint64_t after) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries_)
    if (e.at("seq").get<uint64_t>() > after) list.push_back(e);
  return {{"entries", list}, {"next", seq_}};
}

}  // namespace kelvo::sim
