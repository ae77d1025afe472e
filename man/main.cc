// kelvo-man: writes the manual pages at build time, one per command of
// kelvo's tree and one for kelvo-sim, plus the list of kelvo's page names.
//
//   kelvo-man KELVO_PAGE_DIR SIM_PAGE_DIR
//
// It runs the same tree the program builds, so a page exists for every
// command help lists, and nothing else. Not installed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/execute.h"
#include "cmd/root.h"
#include "core/build_info.h"
#include "man/command_page.h"
#include "man/kelvo_sections.h"
#include "man/page_files.h"
#include "man/sim_page.h"

namespace {

kelvo::Result<void> run(const std::string& kelvoDir, const std::string& simDir) {
  // Help texts that show the default configuration path read the
  // environment; on a page it reads as the user's own, whoever builds it.
  setenv("HOME", "~", 1);
  unsetenv("KELVO_CONFIG");
  unsetenv("XDG_CONFIG_HOME");

  const std::string date = std::string(kelvo::buildinfo::kBuildDate).substr(0, 10);
  const kelvo::man::PageInfo kelvoInfo{.date = date,
                                       .source = std::string("kelvo ") + kelvo::buildinfo::kVersion,
                                       .manual = "Kelvo Manual"};
  static kelvo::cli::Command* const root = new kelvo::cli::Command(kelvo::cmd::newRootCmd());
  kelvo::cli::prepareTree(*root);

  std::string index;
  for (kelvo::cli::Command* cmd : kelvo::man::documentedCommands(*root)) {
    const std::string name = kelvo::man::pageName(*cmd);
    const kelvo::man::PageExtras extras = cmd == root ? kelvo::man::kelvoPageExtras() : kelvo::man::PageExtras{};
    TRY_VOID(kelvo::man::writePage(kelvoDir, name, kelvo::man::commandPage(*cmd, kelvoInfo, extras)));
    index += name + "\n";
  }
  const kelvo::man::PageInfo simInfo{.date = date,
                                     .source = std::string("kelvo-sim ") + kelvo::buildinfo::kVersion,
                                     .manual = "Kelvo Manual"};
  TRY_VOID(kelvo::man::writePage(simDir, "kelvo-sim", kelvo::man::simPage(simInfo)));

  // Written last: the build takes its presence as the sign that every page is there.
  std::ofstream list(kelvoDir + "/pages.txt", std::ios::binary | std::ios::trunc);
  list << index;
  list.close();
  if (!list) return kelvo::failf("write {}/pages.txt", kelvoDir);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvo-man KELVO_PAGE_DIR SIM_PAGE_DIR\n");
    return 2;
  }
  if (auto r = run(argv[1], argv[2]); !r) {
    std::fprintf(stderr, "kelvo-man: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
