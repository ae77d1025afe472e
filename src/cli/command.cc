/*
 * Checks positional arguments and walks the command tree. Each Args factory returns a closure that
 * holds its limits and turns a wrong argument count into an error. The walks follow parent
 * pointers upward for the path, the root and inherited flags, while relink goes downward to set
 * them again. Their results hold only once add or relink has run on the tree where it finally
 * stands.
 */
#include "cli/command.h"

#include <fmt/format.h>

#include "core/quote.h"

namespace kelvo::cli {

namespace Args {

ArgsFn none() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (!args.empty()) return failf("unknown command {} for {}", goQuote(args[0]), goQuote(cmd.commandPath()));
    return {};
  };
}

ArgsFn any() {
  return [](const Command&, const std::vector<std::string>&) -> Result<void> { return {}; };
}

ArgsFn exact(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) != n) return failf("accepts {} arg(s), received {}", n, args.size());
    return {};
  };
}

ArgsFn min(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) < n) {
      return failf("requires at least {} arg(s), only received {}", n, args.size());
    }
    return {};
  };
}

ArgsFn max(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) > n) return failf("accepts at most {} arg(s), received {}", n, args.size());
    return {};
  };
}

// Both bounds are inclusive: range(1, 2) accepts one or two arguments and rejects none or three.
ArgsFn range(int lo, int hi) {
  return [lo, hi](const Command&, const std::vector<std::string>& args) -> Result<void> {
    int got = static_cast<int>(args.size());
    if (got < lo || got > hi) return failf("accepts between {} and {} arg(s), received {}", lo, hi, got);
    return {};
  };
}

}  // namespace Args

Command& Command::add(Command child) {
  auto owned = std::make_unique<Command>(std::move(child));
  owned->parent = this;
  // The move keeps the grandchildren at their addresses, but their parent pointers still name the
  // object moved from.
  owned->relink();
  children.push_back(std::move(owned));
  // The reference survives later adds: a growing vector moves the unique_ptrs, not the commands.
  return *children.back();
}

void Command::relink() {
  for (auto& c : children) {
    c->parent = this;
    c->relink();
  }
}

std::string Command::name() const {
  auto space = use.find(' ');
  return space == std::string::npos ? use : use.substr(0, space);
}

std::string Command::commandPath() const {
  return parent ? parent->commandPath() + " " + name() : name();
}

const Command& Command::root() const {
  const Command* c = this;
  while (c->parent) c = c->parent;
  return *c;
}

Flag* Command::findFlag(std::string_view flagName) {
  // The cast to const selects the other overload; without it this one would call itself forever.
  return const_cast<Flag*>(static_cast<const Command*>(this)->findFlag(flagName));
}

const Flag* Command::findFlag(std::string_view flagName) const {
  if (const Flag* f = flags.lookup(flagName)) return f;
  for (const Command* c = this; c; c = c->parent) {
    if (const Flag* f = c->persistentFlags.lookup(flagName)) return f;
  }
  return nullptr;
}

bool Invocation::changed(std::string_view flag) const {
  const Flag* f = cmd.findFlag(flag);
  return f && f->changed;
}

}  // namespace kelvo::cli
