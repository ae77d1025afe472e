#pragma once
// How a command line selects and runs a command, following Go's cobra:
// built-in parts are added to the tree, the command is found by its name
// words, flags are parsed, help and version requests answered, arguments and
// required flags checked, and the handler run. execute() in command.h is the
// entry; the pieces here are shared with help and completion.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

// The command the leading name words select, the words left for it (the
// names removed) and the name or alias that selected it.
struct Found {
  Command* cmd = nullptr;
  std::vector<std::string> args;
  std::string calledAs;
};

// Walks down from `root` by exact name or alias, skipping flag words with the
// flags known at each level (a known flag that needs a value takes the next
// word; bool and unknown flags take none). Words after "--" are never names.
// Like cobra, a root without an argument validator rejects a leftover word:
// "unknown command \"x\" for \"kelvo\"" with suggestions.
Result<Found> find(Command& root, const std::vector<std::string>& args);

// Available children whose lower-cased name is within Levenshtein distance 2
// of the lower-cased word or starts with it, in registration order.
std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view typed);

// Shown in help, completion and suggestions: not hidden, not the help
// command, and runnable or with an available child.
bool isAvailableCommand(const Command& cmd);
// The built-in `help` command of the root.
bool isHelpCommand(const Command& cmd);
// Children sorted by name, as help and completion list them.
std::vector<Command*> sortedChildren(Command& cmd);
Command& rootOf(Command& cmd);

// Adds what the parser provides to a tree: the `help`, `completion` and
// hidden `__complete` commands under a root with children, -h/--help on
// every command and -v/--version on a root with a version. Idempotent; also
// relinks parent pointers.
void prepareTree(Command& root);

}  // namespace kelvo::cli
