#pragma once
// `kelvo auth whoami`: the identity behind the active context's token.

#include "cli/command.h"
#include "cmd/command_env.h"

namespace kelvo::cmd {

cli::Command newAuthWhoAmICmd(const CommandEnv& env);

}  // namespace kelvo::cmd
