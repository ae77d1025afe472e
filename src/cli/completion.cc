#include "cli/completion.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cli/execute.h"
#include "cli/flag_parser.h"
#include "core/env.h"
#include "core/quote.h"

namespace kelvo::cli {
namespace {

Completions noFiles(Command&, const std::vector<std::string>&, const std::string&) {
  return Completions{.directive = kCompNoFileComp};
}

// "--name\tusage" and "-n\tusage" where they start with the partial word.
void addFlagNames(std::vector<std::string>& out, const Flag& f, const std::string& toComplete) {
  if (f.hidden) return;
  if (std::string full = "--" + f.name; full.starts_with(toComplete)) out.push_back(full + "\t" + f.usage);
  if (std::string shortName = "-" + f.shorthand; !f.shorthand.empty() && shortName.starts_with(toComplete)) {
    out.push_back(shortName + "\t" + f.usage);
  }
}

// Inherited flags first, then the command's own, each sorted by name.
std::vector<Flag*> flagsForCompletion(Command& cmd) {
  std::vector<Flag*> all = inheritedFlags(cmd);
  auto local = localFlags(cmd);
  all.insert(all.end(), local.begin(), local.end());
  return all;
}

std::vector<std::string> requiredFlagNames(Command& cmd, const std::string& toComplete) {
  std::vector<std::string> out;
  for (Flag* f : flagsForCompletion(cmd)) {
    if (f->required && !f->changed) addFlagNames(out, *f, toComplete);
  }
  return out;
}

// A flag's value: the flag's own completer once the words before it are
// parsed (so that it sees the global flags), or file names. In the
// "--name=value" form the shell replaces the whole word, so each candidate
// keeps the "--name=" in front.
Completions completeFlagValue(Command& cmd, const std::vector<Flag*>& flags, const std::vector<std::string>& before,
                              Flag* flag, const std::string& prefix, const std::string& partial) {
  if (!flag || !flag->complete) return Completions{};
  // A word the parser rejects leaves the flags it did read set; the
  // candidates are only a suggestion either way.
  (void)parseFlags(flags, before);
  Completions out = flag->complete(cmd, partial);
  if (!prefix.empty() && !(out.directive & (kCompFilterFileExt | kCompFilterDirs))) {
    for (auto& v : out.values) v = prefix + v;
  }
  return out;
}

std::string directiveNames(int directive) {
  static const std::pair<int, const char*> kNames[] = {
      {kCompError, "ShellCompDirectiveError"},
      {kCompNoSpace, "ShellCompDirectiveNoSpace"},
      {kCompNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kCompFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kCompFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kCompKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string out;
  for (auto [bit, name] : kNames) {
    if (directive & bit) out += out.empty() ? name : std::string(", ") + name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// One candidate as printed: the value, then its description's first line,
// without surrounding spaces, and without the description when none are
// wanted. The shell shows these on the terminal while the user types, and
// names and descriptions may come from the service: a value that holds any
// character that is not printable (a control character, an escape sequence,
// a line break, a byte that is no UTF-8) is not offered, since no one types
// it and offering it would hand those bytes to the shell (nor is an empty
// one); a description's are escaped as strconv.Quote does.
std::optional<std::string> candidateLine(const std::string& candidate, bool descriptions) {
  const std::size_t tab = candidate.find('\t');
  const std::string value = candidate.substr(0, tab);
  if (value.empty() || escapeControls(value) != value) return std::nullopt;
  std::string line = value;
  if (descriptions && tab != std::string::npos) {
    std::string_view description = std::string_view(candidate).substr(tab + 1);
    line += '\t' + escapeControls(description.substr(0, description.find('\n')));
  }
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!line.empty() && isSpace(line.back())) line.pop_back();
  size_t start = 0;
  while (start < line.size() && isSpace(line[start])) ++start;
  return line.substr(start);
}

struct Shell {
  const char* name;
  std::string (*script)(const std::string&, bool);
  const char* longHelp;
};

// Long help of each shell's subcommand; %s is the program name.
constexpr const char* kBashHelp =
    "Generate the autocompletion script for bash.\n"
    "\n"
    "The script works best with the bash-completion package installed.\n"
    "\n"
    "To load completions in the current shell session:\n"
    "\n"
    "\tsource <({0} completion bash)\n"
    "\n"
    "To load completions for every new session, save the script once:\n"
    "\n"
    "\t{0} completion bash > ~/.local/share/bash-completion/completions/{0}\n"
    "\n"
    "Start a new shell for the saved script to take effect.\n";
constexpr const char* kZshHelp =
    "Generate the autocompletion script for zsh.\n"
    "\n"
    "Completion must be enabled in zsh; if it is not, add this line to ~/.zshrc:\n"
    "\n"
    "\tautoload -U compinit; compinit\n"
    "\n"
    "To load completions in the current shell session:\n"
    "\n"
    "\tsource <({0} completion zsh)\n"
    "\n"
    "To load completions for every new session, save the script once as _{0}\n"
    "in a directory of $fpath:\n"
    "\n"
    "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n"
    "\n"
    "Start a new shell for the saved script to take effect.\n";
constexpr const char* kFishHelp =
    "Generate the autocompletion script for fish.\n"
    "\n"
    "To load completions in the current shell session:\n"
    "\n"
    "\t{0} completion fish | source\n"
    "\n"
    "To load completions for every new session, save the script once:\n"
    "\n"
    "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n"
    "\n"
    "Start a new shell for the saved script to take effect.\n";
constexpr const char* kPowershellHelp =
    "Generate the autocompletion script for PowerShell.\n"
    "\n"
    "To load completions in the current shell session:\n"
    "\n"
    "\t{0} completion powershell | Out-String | Invoke-Expression\n"
    "\n"
    "To load completions for every new session, add the output of the command\n"
    "above to your PowerShell profile.\n";

}  // namespace

void completionDebug(std::string_view line) {
  const std::string path = getEnv(kCompletionDebugFileEnv);
  if (path.empty()) return;
  std::ofstream log(path, std::ios::app);
  log << line << '\n';
}

Result<Completions> completeWords(Command& root, std::vector<std::string> words) {
  std::string toComplete;
  if (!words.empty()) {
    toComplete = words.back();
    words.pop_back();
  }
  auto found = find(root, words);
  if (!found) return fail(Error::wrap("unable to find a command for the arguments", found.error()));
  Command& cmd = *found->cmd;
  std::vector<std::string> rest = found->args;
  const std::vector<Flag*> flags = mergedFlags(cmd);

  ParsedWords parsed;
  if (cmd.disableFlagParsing) {
    parsed.positionals = rest;
  } else {
    // The value of a flag: after "--name=", or the word after a flag that
    // needs one. A flag without a completer of its own gets file names.
    const bool afterDash = std::find(rest.begin(), rest.end(), "--") != rest.end();
    if (!afterDash && toComplete.starts_with("-") && toComplete.find('=') != std::string::npos) {
      const size_t eq = toComplete.find('=');
      return completeFlagValue(cmd, flags, rest, inlineValueFlag(flags, toComplete), toComplete.substr(0, eq + 1),
                               toComplete.substr(eq + 1));
    }
    if (!afterDash && !rest.empty() && takesNextWord(flags, rest.back())) {
      Flag* f = nextWordFlag(flags, rest.back());
      rest.pop_back();
      return completeFlagValue(cmd, flags, rest, f, "", toComplete);
    }
    TRY(parsed, parseFlags(flags, rest));
  }

  Completions out;
  if (toComplete.starts_with("-") && parsed.argsLenAtDash < 0 && !cmd.disableFlagParsing) {
    out.values = requiredFlagNames(cmd, toComplete);
    if (out.values.empty()) {
      for (Flag* f : flagsForCompletion(cmd)) {
        // A flag already given is offered again only when it can repeat.
        if (!f->changed || f->type == FlagType::StringArray) addFlagNames(out.values, *f, toComplete);
      }
    }
    out.directive = kCompNoFileComp;
    return out;
  }

  // Subcommands only come before the command's own (non-persistent) flags.
  const auto& own = cmd.flags.all();
  const bool localGiven = std::any_of(own.begin(), own.end(), [](const auto& f) { return f->changed; });
  if (parsed.positionals.empty() && !localGiven) {
    for (Command* sub : sortedChildren(cmd)) {
      if (!isAvailableCommand(*sub) && !isHelpCommand(*sub)) continue;
      if (sub->name().starts_with(toComplete)) out.values.push_back(sub->name() + "\t" + sub->short_);
      out.directive = kCompNoFileComp;
    }
  }
  if (!cmd.disableFlagParsing) {
    auto required = requiredFlagNames(cmd, toComplete);
    out.values.insert(out.values.end(), required.begin(), required.end());
  }
  if (cmd.complete) {
    Completions more = cmd.complete(cmd, parsed.positionals, toComplete);
    out.values.insert(out.values.end(), more.values.begin(), more.values.end());
    out.directive = more.directive;
  }
  return out;
}

Command newCompleteCmd() {
  Command c{
      .use = std::string(kCompleteCmdName) + " [command-line]",
      .aliases = {kCompleteNoDescCmdName},
      .short_ = "Request shell completion choices for the specified command-line",
      .long_ = "Request shell completion choices for the specified command-line.\n"
               "The completion scripts call this command; it is not meant to be run by hand.",
      .hidden = true,
  };
  c.disableFlagParsing = true;
  c.run = [](Invocation& inv) -> Result<void> {
    const bool descriptions = inv.calledAs != kCompleteNoDescCmdName;
    auto result = completeWords(rootOf(inv.cmd), inv.args);
    int directive = kCompError;
    if (result) {
      for (const auto& v : result->values)
        if (auto line = candidateLine(v, descriptions)) inv.out << *line << "\n";
      directive = result->directive;
    } else {
      inv.err << "[Error] " << result.error().text() << "\n";
    }
    inv.out << ":" << directive << "\n";
    // For people debugging a script; the scripts ignore standard error.
    inv.err << "Completion ended with directive: " << directiveNames(directive) << "\n";
    return {};
  };
  return c;
}

Command newCompletionCmd(const std::string& rootName) {
  Command completion{
      .use = "completion",
      .short_ = "Generate the autocompletion script for the specified shell",
      .long_ = fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                           "See each sub-command's help for details on how to use the generated script.\n",
                           rootName),
      .args = Args::none(),
  };
  completion.complete = noFiles;
  const Shell shells[] = {
      {"bash", bashCompletionScript, kBashHelp},
      {"zsh", zshCompletionScript, kZshHelp},
      {"fish", fishCompletionScript, kFishHelp},
      {"powershell", powershellCompletionScript, kPowershellHelp},
  };
  for (const Shell& shell : shells) {
    auto noDescriptions = std::make_shared<bool>(false);
    Command sub{
        .use = shell.name,
        .short_ = fmt::format("Generate the autocompletion script for {}", shell.name),
        .long_ = fmt::format(fmt::runtime(shell.longHelp), rootName),
        .args = Args::none(),
    };
    sub.flags.boolVar(noDescriptions.get(), "no-descriptions", false, "disable completion descriptions");
    sub.state = noDescriptions;
    sub.complete = noFiles;
    sub.run = [noDescriptions, script = shell.script](Invocation& inv) -> Result<void> {
      inv.out << script(rootOf(inv.cmd).name(), !*noDescriptions);
      return {};
    };
    completion.add(std::move(sub));
  }
  return completion;
}

}  // namespace kelvo::cli
