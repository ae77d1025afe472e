#pragma once
#include <memory>

#include "cli/command.h"
#include "cmd/root.h"

namespace kelvo::cmd {
// `kelvo auth`: context management (and, later, sign-in and identity).
cli::Command newAuthCmd(std::shared_ptr<GlobalOptions> opts);
}  // namespace kelvo::cmd
