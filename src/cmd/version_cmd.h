#pragma once
#include <memory>

#include "cli/command.h"
#include "cmd/root.h"

namespace kelvo::cmd {
// `kelvo version`: build values and the best-effort check for a newer release.
cli::Command newVersionCmd(std::shared_ptr<GlobalOptions> opts);
}  // namespace kelvo::cmd
