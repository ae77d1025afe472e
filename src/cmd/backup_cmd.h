#pragma once
// `kelvo backup`: list, create and delete backups of the user's workloads,
// one KelvoService call each.

#include "cli/command.h"
#include "cmd/command_env.h"

namespace kelvo::cmd {

// The group, with --addon-id inherited by every subcommand (only `list`
// reads it).
cli::Command newBackupCmd(const CommandEnv& env);

}  // namespace kelvo::cmd
