#pragma once
// Reads back what kelvo-sim received, from its journal, so an end-to-end test
// can check the requests a command sent as well as what it printed.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace kelvo::testing {

// Every journal entry, oldest first.
std::vector<nlohmann::json> journalEntries(const SimProcess& sim);
// The entries of one path ("/_auth/hydra/oauth2/token",
// "/kelvo.v1.KelvoService/WhoAmI"), oldest first.
std::vector<nlohmann::json> journalEntries(const SimProcess& sim, const std::string& path);
// The decoded request messages of one procedure, oldest first: a bare name
// ("CreateBot") is a KelvoService procedure, anything else a full path.
std::vector<nlohmann::json> procedureRequests(const SimProcess& sim, const std::string& procedure);

}  // namespace kelvo::testing
