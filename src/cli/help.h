#pragma once
// Generated help in the layout of Go's cobra and pflag: description, usage
// line, aliases, examples, subcommands, local and inherited flags, and the
// `help [command]` command.

#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

// The long (or short) description, a blank line, then the usage text.
std::string helpText(Command& cmd);
// "Usage:" and the sections that follow it.
std::string usageText(Command& cmd);
// One line per visible flag: "  -o, --output string   usage (default \"json\")",
// the usage column aligned three spaces after the longest flag column.
std::string flagUsages(const std::vector<Flag*>& flags);

// The `help [command]` command added to every root with children.
Command newHelpCmd(const std::string& rootName);

}  // namespace kelvo::cli
