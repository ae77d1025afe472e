#pragma once
// The parameters of one remote shell, filled by the `shell` subcommands of the
// bot and addon groups and read by OpenShell.

#include <string>

namespace kelvo::shell {

struct ShellOptions {
  std::string Name;       // the bot's or addon's name
  std::string Namespace;  // empty: not sent
  std::string Container;  // empty: the service's choice
  std::string Pod;        // empty: the service's choice
  std::string Shell;      // empty: the service's default shell
  std::string Command;    // a command line to run instead of an interactive shell
  bool CommandFromStdin = false;  // the command text is read from standard input
  bool IsAddon = false;           // Name names an addon rather than a bot

  // One command rather than a terminal: no raw mode, no window size.
  bool nonInteractive() const { return !Command.empty() || CommandFromStdin; }
};

}  // namespace kelvo::shell
