/*
 * Turns words into flag values and positionals, and works out which flags a command can see. The
 * list builders collect pointers to flags owned by the command tree, and parseFlags writes through
 * those pointers. positionalIndexes and its helpers apply the same value-taking rules without
 * setting anything, so that a command can be found before its flags are parsed. The two sides must
 * agree on which words are values, or a flag's value could be mistaken for a command name.
 */
#include "cli/flag_parser.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/quote.h"

namespace kelvo::cli {
namespace {

Flag* byName(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

// The size check keeps flags without a shorthand from matching.
Flag* byShorthand(const std::vector<Flag*>& flags, char c) {
  for (Flag* f : flags) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f;
  }
  return nullptr;
}

// The names in seen carry over between calls, so the order in which sets are passed decides which
// flag wins a shared name.
void addUnique(std::vector<Flag*>& out, std::set<std::string>& seen, const FlagSet& set) {
  for (const auto& f : set.all()) {
    if (seen.insert(f->name).second) out.push_back(f.get());
  }
}

// Names are unique after addUnique, so an unstable sort still gives one definite order.
void sortByName(std::vector<Flag*>& flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
}

Result<void> setFlag(Flag& f, std::string_view value) {
  // The changed mark is set only after the value was accepted. A flag with a shorthand is reported
  // with both forms, such as "-n, --count".
  if (auto r = f.set(value); !r) {
    std::string flagName = f.shorthand.empty() ? "--" + f.name : fmt::format("-{}, --{}", f.shorthand, f.name);
    return failf("invalid argument {} for {} flag: {}", goQuote(value), goQuote(flagName), r.error().text());
  }
  f.changed = true;
  return {};
}

// One "--name[=value]" word; `next` is the index of the following word and
// moves past a value taken from it.
Result<void> parseLong(const std::vector<Flag*>& flags, const std::string& s, const std::vector<std::string>& words,
                       size_t& next) {
  std::string_view name = std::string_view(s).substr(2);
  // Rejects words such as "---x" and "--=x"; a bare "--" was handled by parseFlags before this
  // call.
  if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: {}", s);
  auto eq = name.find('=');
  // Without "=" the position is npos and the whole text is the name. Only the first "=" splits, so
  // "--set=a=b" gives "set" the value "a=b".
  std::string_view flagName = name.substr(0, eq);
  Flag* f = byName(flags, flagName);
  if (!f) return failf("unknown flag: --{}", flagName);
  std::string value;
  if (eq != std::string_view::npos) {
    value = std::string(name.substr(eq + 1));
  } else if (!f->noOptDefVal.empty()) {
    // The next word is left alone here: "--force false" on a bool sets it to true and keeps
    // "false" as a positional.
    value = f->noOptDefVal;
  } else if (next < words.size()) {
    // The following word is taken whatever it looks like, even when it starts with a dash or is
    // "--".
    value = words[next++];
  } else {
    return failf("flag needs an argument: {}", s);
  }
  return setFlag(*f, value);
}

// One "-abc" word: letters in turn, the last one that needs a value takes the
// rest of the word or the next word.
Result<void> parseShort(const std::vector<Flag*>& flags, const std::string& s, const std::vector<std::string>& words,
                        size_t& next) {
  std::string_view shorthands = std::string_view(s).substr(1);
  // With a bool v and a value flag n, "-vn5" first sets v to its default text, then n takes the
  // remaining "5".
  while (!shorthands.empty()) {
    const char c = shorthands[0];
    std::string_view rest = shorthands.substr(1);
    Flag* f = byShorthand(flags, c);
    if (!f) {
      // The letter is quoted as the rune of its byte value, as Go does.
      return failf("unknown shorthand flag: {} in -{}", goQuoteRune(static_cast<unsigned char>(c)), shorthands);
    }
    std::string value;
    // More than two characters are required, so "-n=5" gives 5, while "-n=" on a value flag falls
    // through to the attached form and gives "=".
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = std::string(shorthands.substr(2));
      rest = {};
    } else if (!f->noOptDefVal.empty()) {
      value = f->noOptDefVal;
    } else if (shorthands.size() > 1) {
      value = std::string(shorthands.substr(1));
      rest = {};
    } else if (next < words.size()) {
      value = words[next++];
    } else {
      return failf("flag needs an argument: {} in -{}", goQuoteRune(static_cast<unsigned char>(c)), shorthands);
    }
    // Flags are set as the letters are read, so earlier letters keep their values when a later one
    // fails.
    TRY_VOID(setFlag(*f, value));
    shorthands = rest;
  }
  return {};
}

}  // namespace

std::vector<Flag*> mergedFlags(Command& cmd) {
  std::vector<Flag*> out;
  std::set<std::string> seen;
  addUnique(out, seen, cmd.flags);
  // The walk starts at the command itself, so its own persistent flags come before those of its
  // ancestors.
  for (Command* c = &cmd; c; c = c->parent) addUnique(out, seen, c->persistentFlags);
  return out;
}

std::vector<Flag*> localFlags(Command& cmd) {
  std::vector<Flag*> out;
  std::set<std::string> seen;
  addUnique(out, seen, cmd.flags);
  addUnique(out, seen, cmd.persistentFlags);
  sortByName(out);
  return out;
}

std::vector<Flag*> inheritedFlags(Command& cmd) {
  std::vector<Flag*> out;
  std::set<std::string> seen;
  // The command's own names are marked as seen without being listed, which hides ancestors' flags
  // of the same name.
  for (const auto& f : cmd.flags.all()) seen.insert(f->name);
  for (const auto& f : cmd.persistentFlags.all()) seen.insert(f->name);
  for (Command* c = cmd.parent; c; c = c->parent) addUnique(out, seen, c->persistentFlags);
  sortByName(out);
  return out;
}

Result<ParsedWords> parseFlags(const std::vector<Flag*>& flags, const std::vector<std::string>& words) {
  ParsedWords out;
  size_t i = 0;
  while (i < words.size()) {
    const std::string& s = words[i++];
    // An empty word and a lone "-" are positionals, not flags.
    if (s.size() < 2 || s[0] != '-') {
      out.positionals.push_back(s);
      continue;
    }
    if (s == "--") {
      // The count is taken before the rest is appended: "a -- b" gives positionals a and b with
      // argsLenAtDash 1.
      out.argsLenAtDash = static_cast<int>(out.positionals.size());
      out.positionals.insert(out.positionals.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    if (s[1] == '-') {
      TRY_VOID(parseLong(flags, s, words, i));
    } else {
      TRY_VOID(parseShort(flags, s, words, i));
    }
  }
  return out;
}

std::vector<size_t> positionalIndexes(const std::vector<Flag*>& flags, const std::vector<std::string>& words) {
  std::vector<size_t> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    if (s == "--") break;
    if (s.empty() || s == "-") continue;  // never a command name
    if (s[0] != '-') {
      out.push_back(i);
      continue;
    }
    // Skips the value word so that it can't be taken for a command name.
    if (takesNextWord(flags, s)) ++i;
  }
  return out;
}

bool takesNextWord(const std::vector<Flag*>& flags, const std::string& s) { return nextWordFlag(flags, s) != nullptr; }

Flag* nextWordFlag(const std::vector<Flag*>& flags, const std::string& s) {
  if (s.size() < 2 || s[0] != '-' || s == "--") return nullptr;
  if (s.starts_with("--")) {
    if (s.find('=') != std::string::npos) return nullptr;
    Flag* f = byName(flags, std::string_view(s).substr(2));
    // A flag with a stand-alone value, such as a bool, leaves the next word free.
    return f && f->noOptDefVal.empty() ? f : nullptr;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    Flag* f = byShorthand(flags, s[i]);
    if (!f) return nullptr;                                  // unknown: the parser will reject it
    if (i + 1 < s.size() && s[i + 1] == '=') return nullptr;  // -o=value
    if (!f->noOptDefVal.empty()) continue;                   // a bool letter
    // Reached at the first letter that needs a value. With a bool w, "-wo" returns o because
    // nothing follows it, while "-ofile" returns null because "file" is already the value.
    return i + 1 == s.size() ? f : nullptr;                  // -o value, or -ovalue
  }
  return nullptr;
}

Flag* inlineValueFlag(const std::vector<Flag*>& flags, const std::string& s) {
  size_t eq = s.find('=');
  if (eq == std::string::npos || s.size() < 2 || s[0] != '-') return nullptr;
  if (s.starts_with("--")) return byName(flags, std::string_view(s).substr(2, eq - 2));
  // The "=" must come right after a single letter, so "-o=x" finds o but "-wo=x" gives null.
  return eq == 2 ? byShorthand(flags, s[1]) : nullptr;
}

}  // namespace kelvo::cli
