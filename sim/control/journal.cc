#include "sim/control/journal.h"

namespace kelvo::sim {

void Journal::add(nlohmann::json entry) {
  entry["seq"] = ++seq_;
  entry["time"] = rfc3339(clock_.now());
  entries_.push_back(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_front();
}

nlohmann::json Journal::since(uint64_t after) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries_)
    if (e.at("seq").get<uint64_t>() > after) list.push_back(e);
  return {{"entries", list}, {"next", seq_}};
}

}  // namespace kelvo::sim
