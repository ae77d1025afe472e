#pragma once
// `kelvo addon ssh`: the external public keys, bot assignments, reachable
// bots and connection guidance of one SSH JumpHost addon instance.

#include <string>

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/runtime_factory.h"
#include "core/error.h"

namespace kelvo::cmd {

cli::Command newSSHCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newSSHKeyCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newSSHAssignmentCmd(runtimeFactory runtime, protoPrinter print);

}  // namespace kelvo::cmd
