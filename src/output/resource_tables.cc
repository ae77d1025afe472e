/*
 * Calls the registration function of each resource-table group, one after the other.
 */
#include "output/resource_tables.h"

namespace kelvo::output {

void registerResourceTables() {
  registerBotTables();
  registerBackupTables();
  registerAddonTables();
  registerAccountTables();
  registerIdentityTables();
  registerGitProxyTables();
}

}  // namespace kelvo::output
