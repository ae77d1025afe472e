#pragma once
// What the shell may offer for a positional argument or a flag's value,
// declared beside the command or flag it belongs to:
//
//   .completeArgs = {botNames()}                      // a row's NAME
//   flagString("provider", ...).completes(valuesOf({"generic_https", ...}))
//
// Names of things on the service (bots, addons, sources, namespaces) are
// asked for with the current context and token in one call of at most two
// seconds, never refreshing the token and never writing the configuration
// file; when that fails, nothing is offered and the reason goes only to the
// completion debug log, since the terminal belongs to the shell.

#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cmd {

struct Completer {
  enum class Kind { Files, Values, Contexts, Bots, Addons, AddonSources, WorkloadNamespaces };
  Kind kind = Kind::Files;
  // Values: the words offered; Files: the extensions that qualify (none: any
  // file).
  std::vector<std::string> words;
  // Addons: only those installed from this source (empty: all).
  std::string addonSource;
};

Completer fileNames(std::vector<std::string> extensions = {});
Completer valuesOf(std::vector<std::string> values);
// The contexts of the configuration file; no network.
Completer contextNames();
Completer botNames();
Completer addonNames(std::string source = "");
Completer addonSourceNames();
// The namespaces of the user's bots and addons: what a backup can target.
Completer workloadNamespaces();

// The candidates a completer offers for `toComplete`; `cmd` is the command
// being completed, whose global flags (--config, --context, --base-url) are
// parsed by then.
cli::Completions completeWith(const Completer& c, cli::Command& cmd, const std::string& toComplete);

// Completion of positional arguments, one completer per position; later
// positions offer nothing.
cli::CompleteFn completeArgs(std::vector<Completer> byPosition);
// Completion of a flag's value.
cli::FlagCompleteFn completeFlag(Completer c);

// Gives every command below `tree` whose first argument is ADDON (an addon
// administration tree) the names of the addons of `source`, unless it
// declares its own.
void completeAddonArgs(cli::Command& tree, const std::string& source);

}  // namespace kelvo::cmd
