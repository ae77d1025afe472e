#pragma once
// The one place that lists the groups of resource-table layouts. renderTable
// calls registerResourceTables once, before its first lookup, so every layout
// is known without relying on static initialisers (which a static library
// may drop).

namespace kelvo::output {

// Registers the layouts of every group below.
void registerResourceTables();

// Each group registers its layouts from its own file.
void registerBotTables();       // bots, bot events, bot listing
void registerBackupTables();    // backups
void registerAddonTables();     // addons, addon sources
void registerAccountTables();   // quota report, network usage
void registerIdentityTables();  // signed-in identity, users
void registerGitProxyTables();  // Git proxy authorization check

}  // namespace kelvo::output
