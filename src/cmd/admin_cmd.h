#pragma once
// `kelvo admin`: commands for platform administrators. Whether the caller
// may use them is the service's decision; a refusal arrives as the call's
// error.

#include "cli/command.h"
#include "cmd/command_env.h"

namespace kelvo::cmd {

// The group: `admin users list`.
cli::Command newAdminCmd(const CommandEnv& env);

}  // namespace kelvo::cmd
