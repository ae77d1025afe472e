#pragma once
// `kelvo auth login` and `kelvo auth logout`: signing in to a context (the
// tokens saved in the configuration file, then checked with the service) and
// forgetting a context's credentials.

#include <memory>

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/root.h"

namespace kelvo::cmd {

cli::Command newAuthLoginCmd(std::shared_ptr<GlobalOptions> opts, protoPrinter print);
cli::Command newAuthLogoutCmd(std::shared_ptr<GlobalOptions> opts);

}  // namespace kelvo::cmd
