/*
 * Renders a command's help as plain text from the command tree. helpText puts the description in
 * front of usageText, which adds a section only when it has something to show; each section after
 * the usage lines brings its own leading blank line, so an omitted one leaves no gap. Flag
 * sections go through flagUsages, which relies on unquoteUsage for the placeholder and
 * defaultIsZero for the default. The command built by newHelpCmd resolves its arguments from the
 * root, both to print help and to complete names.
 */
#include "cli/help.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/execute.h"
#include "cli/flag_parser.h"
#include "core/quote.h"
#include "core/utf8.h"

namespace kelvo::cli {
namespace {

// Commands' names and paths are padded to at least this width in listings.
constexpr size_t kMinNamePadding = 11;

// A fixed ASCII set. std::isspace would follow the locale and is undefined for negative values,
// which bytes of UTF-8 text are where char is signed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimRight(std::string s) {
  while (!s.empty() && isSpace(s.back())) s.pop_back();
  return s;
}

// Width is counted in runes, so a two-byte letter takes one column. Text already at or beyond the
// width comes back whole, not cut.
std::string rpad(const std::string& s, size_t width) {
  size_t n = utf8::runeCount(s);
  // The comparison has to come before the subtraction: both are unsigned, and a longer string
  // would wrap to a huge padding count.
  return n >= width ? s : s + std::string(width - n, ' ');
}

bool isAdditionalHelpTopic(const Command& cmd) {
  if (cmd.runnable() || cmd.hidden) return false;
  for (const auto& c : cmd.children) {
    if (isAvailableCommand(*c) || isAdditionalHelpTopic(*c)) return false;
  }
  return true;
}

// False for an empty list too, so callers leave out the heading along with the flags.
bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

// %#q of a list of words: [`a` `b`], double quotes where backquotes cannot hold the word.
std::string backquoteList(const std::vector<std::string>& words) {
  auto canBackquote = [](const std::string& s) {
    // Read as unsigned: with a signed char, bytes of multi-byte characters would be negative and
    // pass for control characters.
    for (unsigned char c : s) {
      if ((c < ' ' && c != '\t') || c == '`' || c == 0x7F) return false;
    }
    // Invalid UTF-8 and the byte order mark need Go's escapes.
    return utf8::valid(s) && s.find("\xEF\xBB\xBF") == std::string::npos;
  };
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : goQuote(words[i]);
  }
  return out + "]";
}

}  // namespace

bool hasAvailableSubCommands(const Command& cmd) {
  return std::any_of(cmd.children.begin(), cmd.children.end(), [](const auto& c) { return isAvailableCommand(*c); });
}

std::string useLine(Command& cmd) {
  std::string line = cmd.parent ? cmd.parent->commandPath() + " " + cmd.use : cmd.use;
  // A use text that places [flags] itself keeps it where it is and gets no second one.
  if (anyVisible(mergedFlags(cmd)) && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// With usage "write to `file` now" the result is "file" and "write to file now". A lone backquote
// has no partner, so it stays in the usage and the type supplies the name.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  const std::string& usage = f.usage;
  if (auto i = usage.find('`'); i != std::string::npos) {
    if (auto j = usage.find('`', i + 1); j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  switch (f.type) {
    case FlagType::String: return {"string", usage};
    case FlagType::Bool: return {"", usage};
    case FlagType::Int32: return {"int32", usage};
    case FlagType::Int64: return {"int", usage};
    case FlagType::Float64: return {"float", usage};
    case FlagType::Duration: return {"duration", usage};
    case FlagType::StringArray: return {"stringArray", usage};
  }
  return {"", usage};
}

// Compares the default's text, not a parsed value: a Float64 default spelled "0.0" does not match
// "0" and would be printed.
bool defaultIsZero(const Flag& f) {
  switch (f.type) {
    case FlagType::Bool: return f.defValue == "false";
    case FlagType::Duration: return f.defValue == "0" || f.defValue == "0s";
    case FlagType::Int32:
    case FlagType::Int64:
    case FlagType::Float64: return f.defValue == "0";
    case FlagType::String: return f.defValue.empty();
    case FlagType::StringArray: return f.defValue == "[]";
  }
  return false;
}

// Works in two passes, because the usage column is known only after the widest visible flag has
// been measured. Hidden flags are skipped before measuring and do not widen it.
std::string flagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string head;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    Line line;
    // Six spaces take the place of "  -x, ", so long names line up whether or not a flag has a
    // one-letter shorthand.
    line.head = f->shorthand.empty() ? fmt::format("      --{}", f->name)
                                     : fmt::format("  -{}, --{}", f->shorthand, f->name);
    auto [varname, usage] = unquoteUsage(*f);
    if (!varname.empty()) line.head += " " + varname;
    // Shows in brackets the value a flag takes when given without one. A Bool with "true" is left
    // bare, as its plain name already says that.
    if (!f->noOptDefVal.empty()) {
      if (f->type == FlagType::String) {
        line.head += fmt::format("[=\"{}\"]", f->noOptDefVal);
      } else if (f->type != FlagType::Bool || f->noOptDefVal != "true") {
        line.head += fmt::format("[={}]", f->noOptDefVal);
      }
    }
    // "      --name string" is 19 bytes, so maxlen becomes 20 if it is the longest. The second
    // pass then writes one space, 20 - 19 = 1 of padding and one more space, and usage starts at
    // column 22, which is the maxlen + 2 used to indent continuation lines.
    maxlen = std::max(maxlen, line.head.size() + 1);
    line.usage = usage;
    if (!defaultIsZero(*f)) {
      line.usage += f->type == FlagType::String ? fmt::format(" (default {})", goQuote(f->defValue))
                                                : fmt::format(" (default {})", f->defValue);
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& l : lines) {
    // A multi-line usage continues under the usage column.
    std::string usage;
    for (char c : l.usage) {
      usage += c;
      if (c == '\n') usage += std::string(maxlen + 2, ' ');
    }
    out += l.head + " " + std::string(maxlen - l.head.size(), ' ') + " " + usage + "\n";
  }
  return out;
}

std::string usageText(Command& cmd) {
  std::string s = "Usage:";
  const bool subs = hasAvailableSubCommands(cmd);
  if (cmd.runnable()) s += "\n  " + useLine(cmd);
  if (subs) s += "\n  " + cmd.commandPath() + " [command]";
  if (!cmd.aliases.empty()) {
    s += "\n\nAliases:\n  " + cmd.name();
    for (const auto& a : cmd.aliases) s += ", " + a;
  }
  if (!cmd.example.empty()) s += "\n\nExamples:\n" + cmd.example;
  if (subs) {
    size_t pad = kMinNamePadding;
    // Every child is measured, hidden ones included, so a long hidden name also widens the column.
    for (const auto& c : cmd.children) pad = std::max(pad, utf8::runeCount(c->name()));
    s += "\n\nAvailable Commands:";
    for (Command* c : sortedChildren(cmd)) {
      // The help command is matched by name, so it is listed even when isAvailableCommand rejects
      // it.
      if (isAvailableCommand(*c) || c->name() == "help") s += "\n  " + rpad(c->name(), pad) + " " + c->short_;
    }
  }
  // flagUsages ends with a newline; trimming it lets the next section's "\n\n" make exactly one
  // blank line.
  if (auto local = localFlags(cmd); anyVisible(local)) s += "\n\nFlags:\n" + trimRight(flagUsages(local));
  if (auto inherited = inheritedFlags(cmd); anyVisible(inherited)) {
    s += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
  }
  if (std::any_of(cmd.children.begin(), cmd.children.end(), [](const auto& c) { return isAdditionalHelpTopic(*c); })) {
    size_t pad = kMinNamePadding;
    for (const auto& c : cmd.children) pad = std::max(pad, utf8::runeCount(c->commandPath()));
    s += "\n\nAdditional help topics:";
    for (Command* c : sortedChildren(cmd)) {
      if (isAdditionalHelpTopic(*c)) s += "\n  " + rpad(c->commandPath(), pad) + " " + c->short_;
    }
  }
  if (subs) s += "\n\nUse \"" + cmd.commandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string helpText(Command& cmd) {
  std::string out;
  const std::string& desc = cmd.long_.empty() ? cmd.short_ : cmd.long_;
  if (!desc.empty()) out += trimRight(desc) + "\n\n";
  // A command that neither runs nor has children is pure documentation, so its description is all
  // that is printed.
  if (cmd.runnable() || !cmd.children.empty()) out += usageText(cmd);
  return out;
}

Command newHelpCmd(const std::string& rootName) {
  Command help{
      .use = "help [command]",
      .short_ = "Help about any command",
      .long_ = "Help provides help for any command in the application.\n"
               "Simply type " + rootName + " help [path to command] for full details.",
  };
  // Captures nothing and looks the root up on each call, since this command is returned by value
  // and has no parent yet while it is being built.
  help.run = [](Invocation& inv) -> Result<void> {
    Command& root = rootOf(inv.cmd);
    auto found = find(root, inv.args);
    if (!found) {
      // Not an error: the topic list goes to standard error and the exit status stays 0.
      inv.err << "Unknown help topic " << backquoteList(inv.args) << "\n" << usageText(root);
      return {};
    }
    inv.out << helpText(*found->cmd);
    return {};
  };
  help.complete = [](Command& self, const std::vector<std::string>& args, const std::string& toComplete) {
    Completions c{.directive = 4};  // no file names
    auto found = find(rootOf(self), args);
    if (!found) return c;
    for (Command* sub : sortedChildren(*found->cmd)) {
      // Names are offered by prefix; an empty toComplete matches them all. The tab below separates
      // the name from its description.
      if ((isAvailableCommand(*sub) || isHelpCommand(*sub)) && sub->name().starts_with(toComplete)) {
        c.values.push_back(sub->name() + "\t" + sub->short_);
      }
    }
    return c;
  };
  return help;
}

}  // namespace kelvo::cli
