#pragma once
// Generated help in the layout of Go's cobra and pflag: description, usage
// line, aliases, examples, subcommands, local and inherited flags, and the
// `help [command]` command.

#include <string>
#include <utility>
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

// The pieces of help that other renderings of a command (its manual page)
// share, so that both say the same thing.
//
// Whether any child is shown in listings.
bool hasAvailableSubCommands(const Command& cmd);
// "kelvo bot create [flags]": the parent's path, the command's use, and
// "[flags]" when it has a visible flag.
std::string useLine(Command& cmd);
// A flag's value placeholder and its usage: the first `quoted` word of the
// usage (the quotes dropped), or the name of the flag's type; none for bools.
std::pair<std::string, std::string> unquoteUsage(const Flag& f);
// Whether the flag's default is its type's zero value, which help leaves out.
bool defaultIsZero(const Flag& f);

// The `help [command]` command added to every root with children.
Command newHelpCmd(const std::string& rootName);

}  // namespace kelvo::cli
