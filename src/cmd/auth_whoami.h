#pragma once
// `kelvo auth whoami`: the identity behind the active context's token.

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/runtime_factory.h"

namespace kelvo::cmd {

cli::Command newAuthWhoAmICmd(runtimeFactory runtime, protoPrinter print);

}  // namespace kelvo::cmd
