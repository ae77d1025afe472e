#pragma once
// `kelvo addon ssh`: the external public keys, bot assignments, reachable
// bots and connection guidance of one SSH JumpHost addon instance.

#include <string>

#include "cli/command.h"
#include "cmd/command_env.h"
#include "core/error.h"

namespace kelvo::cmd {

cli::Command newSSHCmd(const CommandEnv& env);
cli::Command newSSHKeyCmd(const CommandEnv& env);
cli::Command newSSHAssignmentCmd(const CommandEnv& env);

}  // namespace kelvo::cmd
