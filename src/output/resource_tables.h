#pragma once
// The one place that lists the groups of resource-table layouts, each a
// constant table in its own file.

#include <array>
#include <span>

#include "output/table_registry.h"

namespace kelvo::output {

std::span<const TableLayout> botTables();       // bots, bot events, bot listing
std::span<const TableLayout> backupTables();    // backups
std::span<const TableLayout> addonTables();     // addons, addon sources
std::span<const TableLayout> accountTables();   // quota report, network usage
std::span<const TableLayout> identityTables();  // signed-in identity, users
std::span<const TableLayout> gitProxyTables();  // Git proxy authorization check

// Every group above.
inline std::array<std::span<const TableLayout>, 6> resourceTables() {
  return {botTables(), backupTables(), addonTables(), accountTables(), identityTables(), gitProxyTables()};
}

}  // namespace kelvo::output
