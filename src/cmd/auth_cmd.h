#pragma once
#include <memory>

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/root.h"
#include "cmd/runtime_factory.h"

namespace kelvo::cmd {
// `kelvo auth`: context management, sign-in and sign-out, and the identity check.
cli::Command newAuthCmd(std::shared_ptr<GlobalOptions> opts, runtimeFactory runtime, protoPrinter print);
}  // namespace kelvo::cmd
