#pragma once
// `kelvo bot shell` and `kelvo addon shell NAME [-- COMMAND...]`: an
// interactive shell in a workload's pod, or one command run there, over the
// service's terminal WebSocket. Bots and addons differ only in their help
// and in which workload the terminal endpoint is asked for.

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/runtime_factory.h"

namespace kelvo::cmd {

struct ShellTarget {
  std::string short_;
  std::string namespaceUsage;
  bool isAddon = false;
};

cli::Command newShellCmd(const ShellTarget& target, runtimeFactory runtime);

// The command line of a shell subcommand: --command when given, else the
// words after NAME (those after "--" when there is one) joined by spaces.
std::string shellCommandText(const std::string& commandFlag, const std::vector<std::string>& args, int argsLenAtDash);

}  // namespace kelvo::cmd
