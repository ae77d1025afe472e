// The command-to-file index of docs/architecture.md against the real tree:
// a newcomer finds any command's file there in one step only while every
// command has a row and every row is right.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/root.h"

namespace kelvo::cmd {
namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "| `kelvo addon ssh` | `src/cmd/addon/ssh/ssh.cc` |" rows between the markers.
std::map<std::string, std::string> readIndex(const std::string& doc) {
  std::map<std::string, std::string> index;
  const size_t begin = doc.find("<!-- command-index: begin -->");
  const size_t end = doc.find("<!-- command-index: end -->");
  if (begin == std::string::npos || end == std::string::npos) return index;
  std::istringstream lines(doc.substr(begin, end - begin));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    const size_t c1 = line.find('`', 3);
    const size_t f0 = line.find('`', c1 + 1);
    const size_t f1 = line.find('`', f0 + 1);
    if (c1 == std::string::npos || f1 == std::string::npos) continue;
    index[line.substr(3, c1 - 3)] = line.substr(f0 + 1, f1 - f0 - 1);
  }
  return index;
}

void collect(const cli::Command& c, std::vector<const cli::Command*>& out) {
  out.push_back(&c);
  for (const auto& child : c.children) collect(*child, out);
}

TEST(CommandIndex, EveryCommandHasTheFileThatDeclaresIt) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "KELVO_SOURCE_DIR is set by CTest";
  const std::filesystem::path root(source);
  const auto index = readIndex(readText(root / "docs/architecture.md"));
  ASSERT_FALSE(index.empty()) << "no index between the markers in docs/architecture.md";

  cli::Command tree = newRootCmd();
  tree.relink();
  std::vector<const cli::Command*> commands;
  collect(tree, commands);
  std::set<std::string> paths;
  for (const cli::Command* c : commands) {
    const std::string path = c->commandPath();
    paths.insert(path);
    SCOPED_TRACE(path);
    // The longest row that is this command or one of its ancestors.
    std::string row = path;
    while (!index.contains(row) && row.find(' ') != std::string::npos) row.erase(row.rfind(' '));
    ASSERT_TRUE(index.contains(row)) << "no row in the index";
    const std::filesystem::path file = root / index.at(row);
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << index.at(row) << " does not exist";
    // The file declares the command: its name opens a quoted text there
    // ("create ADDON ...", or a verb of a list of verbs).
    EXPECT_TRUE(readText(file).contains('"' + c->name())) << index.at(row) << " does not name it";
  }
  for (const auto& [command, file] : index) EXPECT_TRUE(paths.contains(command)) << command << ": no such command";
}

}  // namespace
}  // namespace kelvo::cmd
