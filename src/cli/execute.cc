/*
 * Takes a command tree and a list of words, picks the command, fills in its flags and runs its
 * handler. execute() drives the steps in a fixed order: prepareTree completes the tree, find
 * strips the command names, the flag parser sets values on the remaining words, and then help,
 * version, argument and required-flag checks come before the handler. The Flag pointers gathered
 * for the chosen command point into the tree, so values written by parsing are what the later
 * checks read. A failed step returns its error and the handler does not run.
 */
#include "cli/execute.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "cli/completion.h"
#include "cli/flag_parser.h"
#include "cli/help.h"
#include "cli/strconv.h"
#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo::cli {
namespace {

// The bigger distance cobra allows between a typed word and a suggested name.
constexpr size_t kSuggestionDistance = 2;

// Levenshtein distance over bytes with unit costs.
size_t levenshtein(std::string_view s, std::string_view t) {
  // Two rows are enough because each cell needs only the row above and its left neighbour. prev
  // starts as the cost of building a prefix of t from nothing. A swap of neighbouring letters
  // costs two edits, so "hlep" is at distance 2 from "help" and still gets suggested.
  std::vector<size_t> prev(t.size() + 1);
  std::vector<size_t> cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev, which is also right when s is empty and the loop
  // never ran.
  return prev[t.size()];
}

// Name and aliases are tested child by child, so an alias of an earlier child beats the name of a
// later one. Matching is exact, including letter case.
Command* childNamed(Command& cmd, std::string_view word) {
  for (auto& c : cmd.children) {
    if (c->name() == word) return c.get();
    if (std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) return c.get();
  }
  return nullptr;
}

bool hasChild(const Command& cmd, std::string_view name) {
  return std::any_of(cmd.children.begin(), cmd.children.end(), [&](const auto& c) { return c->name() == name; });
}

// A bool flag with storage of its own, for the flags the parser adds.
Flag autoBoolFlag(std::string name, std::string shorthand, std::string usage) {
  // Both closures share this bool, so it lives as long as the flag does and survives the flag
  // being moved into a set.
  auto store = std::make_shared<bool>(false);
  Flag f;
  f.name = std::move(name);
  f.shorthand = std::move(shorthand);
  f.usage = std::move(usage);
  f.type = FlagType::Bool;
  f.defValue = "false";
  f.noOptDefVal = "true";
  f.set = [store](std::string_view s) -> Result<void> {
    TRY(bool v, parseBool(s));
    *store = v;
    return {};
  };
  f.value = [store] { return std::string(*store ? "true" : "false"); };
  return f;
}

Flag* named(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

// Goes by the flag's text form, so "--help=false" counts as not asked for, and so does a flag that
// isn't in the list.
bool isTrue(const std::vector<Flag*>& flags, std::string_view name) {
  const Flag* f = named(flags, name);
  return f && f->value() == "true";
}

// -h/--help on every command (unless it already has a "help" flag), and
// -v/--version on a command with a version.
//
// This runs over the whole tree on every start, so it asks what mergedFlags
// would hold without building it (a vector and a set of names per command
// were a sizeable share of the start-up): the nearest flag of a name hides
// the ones above it, as there.
void addAutoFlags(Command& cmd) {
  struct Visible {
    bool help = false, version = false, h = false, v = false;
  } seen;
  std::vector<std::string_view> names;
  auto scan = [&](const FlagSet& set) {
    for (const auto& f : set.all()) {
      // A hidden flag is skipped before its shorthand is looked at, so a letter used only by a
      // shadowed flag stays free for -h or -v.
      if (std::find(names.begin(), names.end(), f->name) != names.end()) continue;
      names.push_back(f->name);
      seen.help |= f->name == "help";
      seen.version |= f->name == "version";
      seen.h |= f->shorthand == "h";
      seen.v |= f->shorthand == "v";
    }
  };
  scan(cmd.flags);
  for (Command* c = &cmd; c; c = c->parent) scan(c->persistentFlags);
  // When the letter is already taken the flag is added with its long form only, which leaves the
  // command's own -h working.
  if (!seen.help) cmd.flags.addFlag(autoBoolFlag("help", seen.h ? "" : "h", "help for " + cmd.name()));
  if (!cmd.version.empty() && !seen.version) {
    cmd.flags.addFlag(autoBoolFlag("version", seen.v ? "" : "v", "version for " + cmd.name()));
  }
  // The flags go into the local set, which children do not inherit, so each child needs its own
  // pass.
  for (auto& c : cmd.children) addAutoFlags(*c);
}

Result<void> checkRequiredFlags(const std::vector<Flag*>& flags) {
  std::vector<std::string> missing;
  for (const Flag* f : flags) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return {};
  // Sorting makes the message independent of definition order. The separator carries the inner
  // quotes: missing "b" and "a" read as "a", "b" once the format string adds the outer pair.
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
  return failf("required flag(s) \"{}\" not set", names);
}

}  // namespace

bool isHelpCommand(const Command& cmd) {
  // Only a direct child of the root qualifies; a deeper command called "help" is treated as an
  // ordinary one.
  return cmd.parent && !cmd.parent->parent && cmd.name() == "help" && !cmd.hidden;
}

bool isAvailableCommand(const Command& cmd) {
  if (cmd.hidden || isHelpCommand(cmd)) return false;
  if (cmd.runnable()) return true;
  // The recursion lets a group without a handler count through its descendants, while a group
  // holding only hidden commands stays out.
  return std::any_of(cmd.children.begin(), cmd.children.end(), [](const auto& c) { return isAvailableCommand(*c); });
}

std::vector<Command*> sortedChildren(Command& cmd) {
  std::vector<Command*> out;
  for (auto& c : cmd.children) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

Command& rootOf(Command& cmd) {
  Command* c = &cmd;
  while (c->parent) c = c->parent;
  return *c;
}

std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view typed) {
  std::vector<std::string> out;
  const std::string word = asciiLower(typed);
  for (const auto& c : cmd.children) {
    if (!isAvailableCommand(*c)) continue;
    const std::string name = asciiLower(c->name());
    // The prefix test catches short beginnings that the distance misses: "st" is four edits from
    // "status" but still suggests it. The original spelling of the name is returned, not the
    // lower-cased one.
    if (levenshtein(word, name) <= kSuggestionDistance || name.starts_with(word)) out.push_back(c->name());
  }
  return out;
}

void prepareTree(Command& root) {
  // Parent pointers must be right first, since addAutoFlags climbs them to see inherited flags.
  root.relink();
  if (!root.children.empty()) {
    // The name checks keep a second call from adding duplicates, and let a program supply its own
    // command under one of these names. They come before addAutoFlags so that the added commands
    // get their help flag too.
    if (!hasChild(root, "help")) root.add(newHelpCmd(root.name()));
    if (!hasChild(root, "completion")) root.add(newCompletionCmd(root.name()));
    if (!hasChild(root, kCompleteCmdName)) root.add(newCompleteCmd());
  }
  addAutoFlags(root);
}

Result<Found> find(Command& root, const std::vector<std::string>& args) {
  Found found{.cmd = &root, .args = args, .calledAs = root.name()};
  for (;;) {
    // The flags are merged again at each level because a deeper command may know flags its parent
    // doesn't, which changes which words are values. With a value flag --ns, the words "--ns x get
    // pod" give index 2 first; "get" is removed and "--ns x pod" is left for the next round.
    auto idx = positionalIndexes(mergedFlags(*found.cmd), found.args);
    if (idx.empty()) break;
    Command* next = childNamed(*found.cmd, found.args[idx[0]]);
    // Only the first positional word is tried; if it names no child, the search ends here and
    // later words are not considered.
    if (!next) break;
    found.calledAs = found.args[idx[0]];
    found.args.erase(found.args.begin() + static_cast<std::ptrdiff_t>(idx[0]));
    found.cmd = next;
  }
  Command& cmd = *found.cmd;
  // Leftover words of a subcommand pass through here, to be judged by its own validator in
  // execute().
  if (!cmd.args && !cmd.parent && !cmd.children.empty()) {
    // A root without its own validator takes no words but command names.
    auto idx = positionalIndexes(mergedFlags(cmd), found.args);
    if (!idx.empty()) {
      const std::string& word = found.args[idx[0]];
      std::string msg = fmt::format("unknown command {} for {}", goQuote(word), goQuote(cmd.commandPath()));
      if (auto names = suggestionsFor(cmd, word); !names.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (const auto& n : names) msg += "\t" + n + "\n";
        // The error kind is set only when the message really lists suggestions, so callers can
        // tell the two cases apart.
        return fail(Error(std::move(msg)).withKind(ErrorKind::Suggestions));
      }
      return fail(Error(std::move(msg)));
    }
  }
  return found;
}

Result<void> execute(Command& root, const std::vector<std::string>& args, ExecOptions opts) {
  std::ostream& out = opts.out ? *opts.out : std::cout;
  std::ostream& err = opts.err ? *opts.err : std::cerr;
  std::istream& in = opts.in ? *opts.in : std::cin;

  prepareTree(root);
  TRY(Found found, find(root, args));
  Command& cmd = *found.cmd;
  const std::vector<Flag*> flags = mergedFlags(cmd);

  ParsedWords words;
  if (cmd.disableFlagParsing) {
    // Every word, flags included, goes to the handler as typed. No flag is set, so "--help" does
    // not trigger the help answer below, and argsLenAtDash stays -1.
    words.positionals = found.args;
  } else {
    TRY(words, parseFlags(flags, found.args));
  }

  // Help is an answer, not an error: it wins over everything after parsing.
  if (isTrue(flags, "help")) {
    out << helpText(cmd);
    return {};
  }
  if (!cmd.version.empty() && isTrue(flags, "version")) {
    out << fmt::format("{} version {}\n", cmd.name(), cmd.version);
    return {};
  }
  // A command that only groups others answers with its help text and counts as a success.
  if (!cmd.runnable()) {
    out << helpText(cmd);
    return {};
  }
  if (cmd.args) TRY_VOID(cmd.args(cmd, words.positionals));
  // Required flags are checked only once the argument count is right.
  TRY_VOID(checkRequiredFlags(flags));

  Invocation inv{
      .cmd = cmd,
      .args = std::move(words.positionals),
      .argsLenAtDash = words.argsLenAtDash,
      .ctx = opts.ctx,
      .out = out,
      .err = err,
      .in = in,
      .calledAs = found.calledAs,
      .errTerminal = opts.errTerminal,
  };
  return cmd.run(inv);
}

}  // namespace kelvo::cli
