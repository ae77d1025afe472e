#pragma once
// The names completion offers that live outside the command tree: contexts
// in the configuration file, and bots, addons, addon sources and namespaces
// on the service.

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/completers.h"
#include "core/duration.h"
#include "core/error.h"

namespace kelvo::cmd {

// How long a person pressing Tab waits for names from the service at most.
inline constexpr Duration kCompletionCallLimit = std::chrono::seconds(2);

// The names of kind `c.kind` (not Files or Values), each "name" or
// "name\tdescription". The configuration file named by the command's
// --config is read, never written; the service is asked with the context of
// --context/--base-url and the token saved there as it is, unrefreshed, in
// one call under kCompletionCallLimit (two, sharing it, for namespaces).
Result<std::vector<std::string>> completionNames(const Completer& c, cli::Command& cmd);

// Whether an addon installed from `sourceRef` belongs to an administration
// tree for `source`: the same letters and digits, ignoring case, or more
// after them ("ssh-jumphost" for "ssh").
bool addonSourceMatches(const std::string& sourceRef, const std::string& source);

}  // namespace kelvo::cmd
