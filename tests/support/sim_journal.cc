/*
 * Reads the simulator's journal through its control API and narrows it in steps: all entries, then
 * those of one path, then just their request messages. Each call fetches the journal anew, and an
 * answer other than 200 throws.
 */
#include "support/sim_journal.h"

#include <stdexcept>

namespace kelvo::testing {

std::vector<nlohmann::json> journalEntries(const SimProcess& sim) {
  HttpReply r = sim.control("GET", "journal");
  if (r.status != 200) throw std::runtime_error("cannot read the journal: " + r.body);
  // Held in a variable: a range-for over a member of a temporary would read
  // a destroyed object.
  nlohmann::json doc = nlohmann::json::parse(r.body);
  return doc["entries"].get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> journalEntries(const SimProcess& sim, const std::string& path) {
  std::vector<nlohmann::json> out;
  // An entry without a path counts as "", and the journal's order is kept.
  for (auto& e : journalEntries(sim))
    if (e.value("path", "") == path) out.push_back(std::move(e));
  return out;
}

std::vector<nlohmann::json> procedureRequests(const SimProcess& sim, const std::string& procedure) {
  std::string path = procedure.starts_with("/") ? procedure : "/kelvo.v1.KelvoService/" + procedure;
  std::vector<nlohmann::json> out;
  for (auto& e : journalEntries(sim, path)) out.push_back(std::move(e["request"]));
  return out;
}

}  // namespace kelvo::testing
