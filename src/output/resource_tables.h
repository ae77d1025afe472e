#pragma once
// The one place that lists the groups of resource-table layouts. renderTable
// calls it once, before its first lookup, so every layout is known without
// relying on static initialisers (which a static library may drop).

namespace kelvo::output {

// Registers the layouts of every group (each group's own register function,
// defined in that group's file, is called from here).
void registerResourceTables();

}  // namespace kelvo::output
