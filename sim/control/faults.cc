/*
 * Keeps a queue of planned faults for each path; add appends, take uses up the front one and
 * pending lists the rest as JSON.
 */
#include "sim/control/faults.h"

#include <nlohmann/json.hpp>

namespace kelvo::sim {

void FaultBook::add(const std::string& path, const Fault& fault, int count) {
  // A count of 0 would drop to -1 in take, miss the test for zero and keep its entry in front.
  if (count <= 0) return;
  faults_[path].push_back(Planned{fault, count});
}

std::optional<Fault> FaultBook::take(std::string_view path) {
  auto it = faults_.find(path);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Planned& p = it->second.front();
  // Copied before pop_front, which destroys what p refers to.
  Fault f = p.fault;
  if (--p.remaining == 0) it->second.pop_front();
  if (it->second.empty()) faults_.erase(it);
  return f;
}

nlohmann::json FaultBook::pending() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [path, list] : faults_) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& p : list) {
      nlohmann::json e = {{"remaining", p.remaining}, {"delay_ms", p.fault.delay.count()}};
      if (p.fault.drop) e["drop"] = true;
      if (p.fault.silent) e["silent"] = true;
      if (p.fault.code) e["error"] = {{"code", codeName(*p.fault.code)}, {"message", p.fault.message}};
      if (p.fault.raw) e["http"] = {{"status", p.fault.raw->status}, {"body", p.fault.raw->body}};
      arr.push_back(std::move(e));
    }
    out[path] = std::move(arr);
  }
  return out;
}

}  // namespace kelvo::sim
