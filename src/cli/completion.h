#pragma once
// Shell completion: the `completion` command that prints a script for bash,
// zsh, fish or PowerShell, and the hidden `__complete` command those scripts
// call with the words typed so far. It prints one "value\tdescription" line
// per candidate and then ":<directive>"; `__completeNoDesc` leaves out the
// descriptions.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

// Directive bits: what the shell should do besides offering the candidates.
inline constexpr int kCompError = 1;          // something failed: offer nothing
inline constexpr int kCompNoSpace = 2;        // no space after the completed word
inline constexpr int kCompNoFileComp = 4;     // no file names when nothing matches
inline constexpr int kCompFilterFileExt = 8;  // candidates are file extensions
inline constexpr int kCompFilterDirs = 16;    // complete directories only
inline constexpr int kCompKeepOrder = 32;     // keep the candidates' order

inline constexpr const char* kCompleteCmdName = "__complete";
inline constexpr const char* kCompleteNoDescCmdName = "__completeNoDesc";

// Where the completion scripts and the program append what they want a
// person debugging a completion to see: never the terminal, which the
// shell is drawing on.
inline constexpr const char* kCompletionDebugFileEnv = "BASH_COMP_DEBUG_FILE";
// Appends one line to that file when the variable names one.
void completionDebug(std::string_view line);

// The candidates for the last of `words` (the partial word, possibly empty),
// with the words before it as typed after the program name: subcommands,
// flags when the partial word starts with "-", required flags not yet given,
// and the command's own completion function.
Result<Completions> completeWords(Command& root, std::vector<std::string> words);

Command newCompletionCmd(const std::string& rootName);
Command newCompleteCmd();

// The scripts, for a program called `name`.
std::string bashCompletionScript(const std::string& name, bool descriptions);
std::string zshCompletionScript(const std::string& name, bool descriptions);
std::string fishCompletionScript(const std::string& name, bool descriptions);
std::string powershellCompletionScript(const std::string& name, bool descriptions);

}  // namespace kelvo::cli
