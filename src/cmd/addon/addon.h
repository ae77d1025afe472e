#pragma once
// `kelvo addon`: list addons and their sources, create, update, upgrade and
// delete addons, open shells in them; and the parent of the trees that
// administer one Git Proxy, MCPProxy or SSH JumpHost instance.

#include "cli/command.h"
#include "cmd/command_env.h"

namespace kelvo::cmd {

cli::Command newAddonCmd(const CommandEnv& env);

}  // namespace kelvo::cmd
