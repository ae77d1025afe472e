#pragma once
// `kelvo bot shell NAME [-- COMMAND...]`: an interactive shell in a bot's pod,
// or one command run there, over the service's terminal WebSocket.

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/runtime_factory.h"
#include "shell/shell_options.h"

namespace kelvo::cmd {

cli::Command newBotShellCmd(runtimeFactory runtime);

// The command line of a shell subcommand: --command when given, else the
// words after NAME (those after "--" when there is one) joined by spaces.
std::string shellCommandText(const std::string& commandFlag, const std::vector<std::string>& args, int argsLenAtDash);

}  // namespace kelvo::cmd
