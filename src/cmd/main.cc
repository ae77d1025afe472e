// The entry point: builds the command tree, runs one command, and turns the
// outcome into an exit status and, on failure, one line on standard error.

#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/root.h"
#include "core/context.h"

int main(int argc, char** argv) {
  auto ctx = kelvo::Context::background().withCancel();
  kelvo::cancelOnSignals(ctx);

  std::vector<std::string> args(argv + 1, argv + argc);
  auto root = kelvo::cmd::newRootCmd();
  auto result = kelvo::cli::execute(root, args, {.ctx = ctx});
  std::cout.flush();
  if (result) return 0;
  // A remote command's own status becomes ours, silently.
  if (auto status = result.error().exitStatus()) return *status;
  std::cerr << result.error().text() << '\n';
  std::cerr.flush();
  return 1;
}
