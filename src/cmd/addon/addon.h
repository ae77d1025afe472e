#pragma once
// `kelvo addon`: list addons and their sources, create, update, upgrade and
// delete addons, open shells in them; and the parent of the trees that
// administer one Git Proxy, MCPProxy or SSH JumpHost instance.

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/runtime_factory.h"

namespace kelvo::cmd {

cli::Command newAddonCmd(runtimeFactory runtime, protoPrinter print);

}  // namespace kelvo::cmd
