#pragma once
// A command tree as data. A Command is an aggregate, so trees read as
// declarations:
//
//   Command bot{.use = "bot", .short_ = "Manage bots"};
//   auto& list = bot.add({.use = "list", .short_ = "List bots",
//                         .args = Args::none(), .run = listBots});
//   list.flags.boolVar(&f->wide, "wide", false, "show more columns");
//
// Help, aliases, hidden flags, completion and suggestions all come from this
// one declaration. Parsing follows Go's cobra and pflag (see execute.h).
//
// Trees are built by value and moved into place, so parent pointers are set
// again (relink) before a tree is executed.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::cli {

struct Command;
struct Invocation;

using RunFn = std::function<Result<void>(Invocation&)>;
// Validates the positional arguments of a command.
using ArgsFn = std::function<Result<void>(const Command&, const std::vector<std::string>&)>;

// Completion of a command's next positional argument (Completions: flags.h).
using CompleteFn =
    std::function<Completions(Command&, const std::vector<std::string>& args, const std::string& toComplete)>;

// The argument validators of cobra, with its messages.
namespace Args {
ArgsFn none();              // unknown command %q for %q
ArgsFn any();
ArgsFn exact(int n);        // accepts %d arg(s), received %d
ArgsFn min(int n);          // requires at least %d arg(s), only received %d
ArgsFn max(int n);          // accepts at most %d arg(s), received %d
ArgsFn range(int lo, int hi);
}  // namespace Args

struct Command {
  std::string use;                   // "use-context NAME": the first word is the name
  std::vector<std::string> aliases;
  std::string short_;
  std::string long_;
  std::string example;
  ArgsFn args;                       // empty: any arguments (the root rejects unknown commands)
  RunFn run;                         // empty: a group, which prints its help
  bool hidden = false;
  std::string version;               // set on the root: adds --version/-v

  FlagSet flags;                     // local flags
  FlagSet persistentFlags;           // inherited by every descendant
  std::vector<std::unique_ptr<Command>> children;
  Command* parent = nullptr;         // set by add() and relink()

  // Completion of positional arguments; empty: files (or subcommands).
  CompleteFn complete;
  // Hands every word after the command name to the handler unparsed.
  bool disableFlagParsing = false;
  // Keeps storage that flags are bound to alive as long as the command.
  std::shared_ptr<const void> state;
  // Checks what the declaration binds (request fields named by text, say);
  // the tests run it over the whole tree so that a slip fails the suite.
  std::function<Result<void>()> checkDeclaration;

  // Adds a child and returns it, now owned by this command.
  Command& add(Command child);

  std::string name() const;
  std::string commandPath() const;   // "kelvo auth use-context"
  // Sets the parent pointer of every command below this one (after a move).
  void relink();
  bool runnable() const { return static_cast<bool>(run); }
  const Command& root() const;

  // A flag of this command by name: local first, then its own persistent
  // flags, then its ancestors' persistent flags (a local flag shadows an
  // inherited one of the same name).
  Flag* findFlag(std::string_view name);
  const Flag* findFlag(std::string_view name) const;
};

// What a running handler sees.
struct Invocation {
  Command& cmd;
  std::vector<std::string> args;     // positional arguments, "--" removed
  int argsLenAtDash = -1;            // positionals before "--", or -1 without one
  Context ctx;                       // the command's current context
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  std::string calledAs;              // the name or alias that selected the command
  // Standard error is a terminal that can show a status line rewritten in
  // place; otherwise nothing but results and errors may be written there.
  bool errTerminal = false;

  // Whether the named flag (local or inherited) was given on the command line.
  bool changed(std::string_view flag) const;
};

struct ExecOptions {
  Context ctx = Context::background();
  std::ostream* out = nullptr;       // default std::cout
  std::ostream* err = nullptr;       // default std::cerr
  std::istream* in = nullptr;        // default std::cin
  bool errTerminal = false;          // see Invocation
};

// Parses `args` (without the program name), finds the command, checks its
// arguments and required flags, and runs it. Help, --version, `help` and
// `completion` print to `out`. Prints nothing on failure: the error is
// returned for the entry point to print.
Result<void> execute(Command& root, const std::vector<std::string>& args, ExecOptions opts = {});

}  // namespace kelvo::cli
