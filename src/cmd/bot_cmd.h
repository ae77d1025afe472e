#pragma once
// `kelvo bot`: list, create, inspect, follow, wait for, delete and upgrade
// bots. Every subcommand but `wait` (and `create --wait`) is one call of
// KelvoService whose response goes to the printer.

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/runtime_factory.h"

namespace kelvo::cmd {

// The group with all its subcommands.
cli::Command newBotCmd(runtimeFactory runtime, protoPrinter print);

// The subcommands, each usable on its own (tests build them one by one).
cli::Command newBotListCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newBotCreateCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newBotStatusCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newBotWaitCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newBotEventsCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newBotDeleteCmd(runtimeFactory runtime, protoPrinter print);
cli::Command newBotUpgradeCmd(runtimeFactory runtime, protoPrinter print);

}  // namespace kelvo::cmd
