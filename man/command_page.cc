/*
 * Builds the man(7) source of one command's page from its cli::Command. commandPage appends the
 * sections in page order and leaves the synopsis, the flag lists and the cross references to
 * helpers that return finished roff source; flagSection and seeAlso return an empty string when
 * there is nothing to list, so no bare heading appears. Text from the declaration is escaped on
 * its way in, while PageExtras is already roff and is copied unchanged. pageName serves titles and
 * cross references alike, which keeps the two in step.
 */
#include "man/command_page.h"

#include <algorithm>

#include "cli/execute.h"
#include "cli/flag_parser.h"
#include "cli/help.h"
#include "core/quote.h"
#include "man/roff.h"

namespace kelvo::man {
namespace {

// Changes ASCII letters only and leaves other bytes alone, so a UTF-8 sequence is still whole when
// titleLine escapes the result.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string typeName(cli::FlagType type) {
  switch (type) {
    case cli::FlagType::String: return "string";
    case cli::FlagType::Bool: return "bool";
    case cli::FlagType::Int32: return "int32";
    case cli::FlagType::Int64: return "int64";
    case cli::FlagType::Float64: return "float64";
    case cli::FlagType::Duration: return "duration";
    case cli::FlagType::StringArray: return "stringArray";
  }
  return "string";
}

std::string synopsis(cli::Command& cmd) {
  std::vector<std::string> lines;
  // Only a leading command path is set in bold: "kelvo bot list [flags]" gets a bold "kelvo bot
  // list" and a plain " [flags]".
  auto line = [&cmd](const std::string& text) {
    const std::string path = cmd.commandPath();
    if (text.starts_with(path)) return bold(path) + escape(text.substr(path.size()));
    return escape(text);
  };
  if (cmd.runnable()) lines.push_back(line(cli::useLine(cmd)));
  if (cli::hasAvailableSubCommands(cmd)) lines.push_back(line(cmd.commandPath() + " [command]"));
  // A command that neither runs nor has available children still shows its path, so SYNOPSIS is
  // not left empty.
  if (lines.empty()) lines.push_back(line(cmd.commandPath()));
  std::string out;
  // Filled text would run two forms together, hence the .br between them.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ".br\n" : "") + lines[i] + "\n";
  return out;
}

std::string flagEntry(const cli::Flag& f) {
  std::string tag = f.shorthand.empty() ? bold("--" + f.name) : bold("-" + f.shorthand) + ", " + bold("--" + f.name);
  auto [valueName, usage] = cli::unquoteUsage(f);
  if (!valueName.empty()) tag += " " + italic(valueName);
  // Marks a value that may be left out: an int32 flag whose noOptDefVal is 5 gets "[=5]". A bool
  // with "true" gets no mark, since standing alone is how a switch is used.
  if (!f.noOptDefVal.empty() && !(f.type == cli::FlagType::Bool && f.noOptDefVal == "true")) {
    tag += escape(f.type == cli::FlagType::String ? "[=" + goQuote(f.noOptDefVal) + "]" : "[=" + f.noOptDefVal + "]");
  }
  std::string facts = "Type: " + typeName(f.type) + "; default: ";
  facts += f.type == cli::FlagType::String ? goQuote(f.defValue) : f.defValue;
  if (f.required) facts += "; required";
  std::string out = ".TP\n" + tag + "\n";
  if (!usage.empty()) out += wrap(escape(usage)) + ".br\n";
  return out + wrap(escape(facts + "."));
}

std::string flagSection(const std::string& title, const std::vector<cli::Flag*>& flags) {
  std::string body;
  for (const cli::Flag* f : flags) {
    if (!f->hidden) body += flagEntry(*f);
  }
  return body.empty() ? "" : ".SH " + title + "\n" + body;
}

std::string seeAlso(cli::Command& cmd) {
  std::vector<std::string> pages;
  if (cmd.parent) pages.push_back(pageName(*cmd.parent));
  for (cli::Command* c : cli::sortedChildren(cmd)) {
    if (cli::isAvailableCommand(*c)) pages.push_back(pageName(*c));
  }
  if (pages.empty()) return "";
  std::string out = ".SH SEE ALSO\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    // .BR alternates bold and roman and joins its arguments without a space, so the name is bold
    // and "(1)" with its comma is roman.
    out += ".BR " + escape(pages[i]) + " (1)" + (i + 1 < pages.size() ? "," : "") + "\n";
  }
  return out;
}

void collect(cli::Command& cmd, std::vector<cli::Command*>& out) {
  // The root is added without a test, and an unavailable child drops its whole subtree with it.
  out.push_back(&cmd);
  for (cli::Command* c : cli::sortedChildren(cmd)) {
    if (cli::isAvailableCommand(*c)) collect(*c, out);
  }
}

}  // namespace

std::string pageName(const cli::Command& cmd) {
  std::string name = cmd.commandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::vector<cli::Command*> documentedCommands(cli::Command& root) {
  std::vector<cli::Command*> out;
  collect(root, out);
  return out;
}

std::string titleLine(const std::string& name, const PageInfo& info) {
  // The date stays as it is: mandoc reads an ISO date only without escapes.
  return ".TH \"" + escape(upper(name)) + "\" \"1\" \"" + info.date + "\" \"" + escape(info.source) + "\" \"" +
         escape(info.manual) + "\"\n";
}

std::string commandPage(cli::Command& cmd, const PageInfo& info, const PageExtras& extras) {
  const std::string name = pageName(cmd);
  std::string out = titleLine(name, info);
  out += ".SH NAME\n" + wrap(escape(name) + " \\- " + escape(cmd.short_.empty() ? cmd.commandPath() : cmd.short_));
  out += ".SH SYNOPSIS\n" + synopsis(cmd);
  const std::string& desc = cmd.long_.empty() ? cmd.short_ : cmd.long_;
  out += ".SH DESCRIPTION\n" + paragraphs(desc.empty() ? cmd.commandPath() : desc);
  if (!extras.description.empty()) out += ".PP\n" + extras.description;
  out += flagSection("OPTIONS", cli::localFlags(cmd));
  out += flagSection("GLOBAL OPTIONS", cli::inheritedFlags(cmd));
  if (!cmd.example.empty()) out += ".SH EXAMPLES\n" + preformatted(cmd.example);
  if (!cmd.aliases.empty()) {
    // An alias replaces only the last word of the path: "ls" on "kelvo bot list" reads "kelvo bot
    // ls". The root has no parent, so its aliases stand alone.
    const std::string parent = cmd.parent ? cmd.parent->commandPath() + " " : "";
    out += ".SH ALIASES\n" + bold(cmd.commandPath()) + " may also be called as";
    for (size_t i = 0; i < cmd.aliases.size(); ++i) out += (i ? ", " : " ") + bold(parent + cmd.aliases[i]);
    out += ".\n";
  }
  for (const Section& s : extras.sections) out += ".SH " + s.title + "\n" + s.body;
  return out + seeAlso(cmd);
}

}  // namespace kelvo::man
