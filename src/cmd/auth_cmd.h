#pragma once
#include <memory>

#include "cli/command.h"
#include "cmd/command_env.h"
#include "cmd/root.h"

namespace kelvo::cmd {
// `kelvo auth`: context management, sign-in and sign-out, and the identity check.
cli::Command newAuthCmd(std::shared_ptr<GlobalOptions> opts, const CommandEnv& env);
}  // namespace kelvo::cmd
