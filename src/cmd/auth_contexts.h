#pragma once
// The context subcommands of `kelvo auth`. They work on the configuration
// file alone (the one --config names) and contact no server.

#include <memory>

#include "cli/command.h"
#include "cmd/root.h"

namespace kelvo::cmd {

cli::Command newAuthContextsCmd(std::shared_ptr<GlobalOptions> opts);
cli::Command newAuthCurrentContextCmd(std::shared_ptr<GlobalOptions> opts);
cli::Command newAuthUseContextCmd(std::shared_ptr<GlobalOptions> opts);
cli::Command newAuthSetContextCmd(std::shared_ptr<GlobalOptions> opts);
cli::Command newAuthRemoveContextCmd(std::shared_ptr<GlobalOptions> opts);

}  // namespace kelvo::cmd
