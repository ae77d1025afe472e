#pragma once
// Reading command-line words against a command's flags the way Go's pflag
// does, and the flag sets a command sees (its own and the inherited ones).

#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

// The flags a command accepts: local flags, its own persistent flags, then
// its ancestors' persistent flags (nearest first); a name already present
// shadows a later flag of the same name.
std::vector<Flag*> mergedFlags(Command& cmd);
// The command's own flags (local and persistent), sorted by name, as help
// lists them under "Flags:".
std::vector<Flag*> localFlags(Command& cmd);
// Ancestors' persistent flags not shadowed by the command's own, sorted by
// name, as help lists them under "Global Flags:".
std::vector<Flag*> inheritedFlags(Command& cmd);

struct ParsedWords {
  std::vector<std::string> positionals;  // "--" removed
  int argsLenAtDash = -1;                // positionals before "--", or -1
};

// Parses flags out of `words`, setting values and Changed marks, with pflag's
// error texts ("unknown flag: --x", "flag needs an argument: --x", ...).
Result<ParsedWords> parseFlags(const std::vector<Flag*>& flags, const std::vector<std::string>& words);

// The indexes of the non-empty positional words before any "--" (an empty
// word and "-" are never command names), skipping flags and
// the values they take: a known flag that needs a value and has none after
// "=" takes the next word; bool flags and unknown flags take none. Nothing is
// set. Used to find command names among the words.
std::vector<size_t> positionalIndexes(const std::vector<Flag*>& flags, const std::vector<std::string>& words);

// Whether a flag word ("--name", "-o", "-wo") takes the following word as
// its value under the rule above.
bool takesNextWord(const std::vector<Flag*>& flags, const std::string& word);
// The flag that takes the following word as its value ("o" of "-wo"), or null.
Flag* nextWordFlag(const std::vector<Flag*>& flags, const std::string& word);
// The flag a word "--name=value" or "-o=value" sets, or null.
Flag* inlineValueFlag(const std::vector<Flag*>& flags, const std::string& word);

}  // namespace kelvo::cli
