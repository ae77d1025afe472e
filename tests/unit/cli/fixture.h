#pragma once
// A small command tree shaped like kelvo's (a root with persistent flags, a
// group with leaf commands, a shadowing local flag, a hidden command), and a
// runner that executes it on a fresh copy and captures everything.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli::testing {

// What the fixture's handlers saw.
struct Seen {
  std::string command;  // command path that ran
  std::vector<std::string> args;
  int argsLenAtDash = -1;
  std::string calledAs;
  // Global values and one local value, as the handler sees them.
  std::string config, baseURL, context, output, localBaseURL;
  std::vector<std::string> labels;
  bool outputChanged = false;
};

struct Outcome {
  bool ok = false;
  std::string error;  // the error text when !ok
  std::string out;
  std::string err;
  std::optional<Seen> seen;  // set when a handler ran
};

// A fresh tree: root "app" (version 1.2.3) with
//   --config file, --base-url, --context, hidden --profile (same value),
//   -o/--output (default "json");
//   bot (group): list (alias ls; -w/--wide, --timeout 5m, --limit, --selector
//   stringArray), delete NAME (exact 1; required --namespace and --zeta),
//   create (min 1), logs (max 1), scale (range 1..2), tag (--label array
//   with default [x]), nargs (any arguments), --replicas int32 on scale;
//   backup (group): list; auth (group): set-context NAME with a local
//   --base-url; a hidden runnable "secret".
Command makeTree(std::shared_ptr<Seen> seen);

// Executes `args` on a fresh tree.
Outcome run(const std::vector<std::string>& args);

}  // namespace kelvo::cli::testing
