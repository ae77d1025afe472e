#pragma once
// The manual page of one command, made from the declaration that drives its
// --help and its completion: name and summary, synopsis, long help, every
// visible flag (its own and the inherited ones) with type, default and
// usage, examples, aliases, and the pages of its parent and children.

#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::man {

// What every page of one program shares in its title line.
struct PageInfo {
  std::string date;    // YYYY-MM-DD
  std::string source;  // "kelvo 2026.1009.1757"
  std::string manual;  // "Kelvo Manual"
};

// A section of roff source written by hand (the program's own page has a
// few no command declares).
struct Section {
  std::string title;
  std::string body;    // roff source, ending with a newline
};

struct PageExtras {
  std::string description;         // roff appended to DESCRIPTION
  std::vector<Section> sections;   // placed before SEE ALSO
};

// "kelvo-bot-create": the command's path joined with hyphens.
std::string pageName(const cli::Command& cmd);

// The commands that get a page: the root and every command shown in help,
// parents before children, children in help's order. The tree must have
// been prepared (cli::prepareTree), so the built-in commands and flags are
// there as the program shows them.
std::vector<cli::Command*> documentedCommands(cli::Command& root);

// The ".TH" line that opens a page called `name`.
std::string titleLine(const std::string& name, const PageInfo& info);

// The whole page of `cmd`, in section 1.
std::string commandPage(cli::Command& cmd, const PageInfo& info, const PageExtras& extras = {});

}  // namespace kelvo::man
