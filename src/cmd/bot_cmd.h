#pragma once
// `kelvo bot`: list, create, inspect, follow, wait for, delete and upgrade
// bots, and open shells in them. Every subcommand but `wait`, `shell` (and
// `create --wait`) is one row: one call of KelvoService whose response goes
// to the printer.

#include "cli/command.h"
#include "cmd/command_env.h"

namespace kelvo::cmd {

// The group with all its subcommands.
cli::Command newBotCmd(const CommandEnv& env);

}  // namespace kelvo::cmd
