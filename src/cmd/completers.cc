/*
 * Turns Completer descriptions into the candidates a shell offers for arguments and flag values.
 * The factories only record a kind and its words; names are looked up when a callback from
 * completeArgs or completeFlag runs completeWith. Fixed words and file extensions are answered
 * there, while the remaining kinds go through completionNames.
 */
#include "cmd/completers.h"

#include <utility>

#include "cli/completion.h"
#include "cmd/completion_names.h"

namespace kelvo::cmd {
namespace {

using Kind = Completer::Kind;

// The first word after the command's name in its use line ("ADDON" of
// "list ADDON").
std::string firstArgument(const cli::Command& c) {
  // For "get ADDON NAME" the first cut leaves "ADDON NAME" and the second "ADDON"; a use line
  // without a space gives "".
  size_t space = c.use.find(' ');
  if (space == std::string::npos) return "";
  std::string rest = c.use.substr(space + 1);
  return rest.substr(0, rest.find(' '));
}

// Matches are moved out, so `values` must be a list the caller can spend.
void keepMatching(std::vector<std::string>& values, const std::string& toComplete, std::vector<std::string>& out) {
  for (auto& v : values) {
    if (v.starts_with(toComplete)) out.push_back(std::move(v));
  }
}

}  // namespace

Completer fileNames(std::vector<std::string> extensions) {
  return {.kind = Kind::Files, .words = std::move(extensions)};
}
Completer valuesOf(std::vector<std::string> values) { return {.kind = Kind::Values, .words = std::move(values)}; }
Completer contextNames() { return {.kind = Kind::Contexts}; }
Completer botNames() { return {.kind = Kind::Bots}; }
Completer addonNames(std::string source) { return {.kind = Kind::Addons, .addonSource = std::move(source)}; }
Completer addonSourceNames() { return {.kind = Kind::AddonSources}; }
Completer workloadNamespaces() { return {.kind = Kind::WorkloadNamespaces}; }

cli::Completions completeWith(const Completer& c, cli::Command& cmd, const std::string& toComplete) {
  cli::Completions out{.directive = cli::kCompNoFileComp};
  switch (c.kind) {
    case Kind::Files:
      // No extensions: nothing to say, and the shell offers every file.
      if (c.words.empty()) return {};
      return {.values = c.words, .directive = cli::kCompFilterFileExt};
    case Kind::Values: {
      // Copied because the completer serves later calls too and keepMatching empties what it
      // matches.
      std::vector<std::string> values = c.words;
      keepMatching(values, toComplete, out.values);
      return out;
    }
    default:
      break;
  }
  auto names = completionNames(c, cmd);
  if (!names) {
    // A failed lookup costs only the suggestions: the error goes to the debug output and the list
    // stays empty.
    cli::completionDebug("names for " + cmd.commandPath() + ": " + names.error().text());
    return out;
  }
  keepMatching(*names, toComplete, out.values);
  return out;
}

cli::CompleteFn completeArgs(std::vector<Completer> byPosition) {
  return [byPosition = std::move(byPosition)](cli::Command& cmd, const std::vector<std::string>& args,
                                              const std::string& toComplete) -> cli::Completions {
    // The count of arguments already given is the index of the one being typed, so with two
    // completers a third argument gets no offers.
    if (args.size() >= byPosition.size()) return {.directive = cli::kCompNoFileComp};
    return completeWith(byPosition[args.size()], cmd, toComplete);
  };
}

cli::FlagCompleteFn completeFlag(Completer c) {
  return [c = std::move(c)](cli::Command& cmd, const std::string& toComplete) {
    return completeWith(c, cmd, toComplete);
  };
}

void completeAddonArgs(cli::Command& tree, const std::string& source) {
  for (auto& child : tree.children) {
    // A completer set earlier wins, and children must already be attached to be reached.
    if (child->runnable() && !child->complete && firstArgument(*child) == "ADDON")
      child->complete = completeArgs({addonNames(source)});
    completeAddonArgs(*child, source);
  }
}

}  // namespace kelvo::cmd
