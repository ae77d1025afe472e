// The entry point: builds the command tree, runs one command, and turns the
// outcome into an exit status and, on failure, one line on standard error.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>
#include <unistd.h>

#include "cli/command.h"
#include "cmd/root.h"
#include "output/progress.h"
#include "core/context.h"
#include "core/forced_exit.h"
#include "core/quote.h"
#include "output/terminal_stream.h"

namespace {

// The status a remote command's own status becomes: a process can only carry
// 0 to 255, and a failure must never read as success, so a status it cannot
// carry (256, a negative one) becomes 1.
int carriedStatus(int status) { return status >= 1 && status <= 255 ? status : 1; }

// The error's line. On a terminal, text that came from the service cannot
// move the cursor or break the one line: control characters are escaped.
// The parser's suggestions for a misspelt command are laid out on lines of
// their own by design and pass as they are.
std::string errorLine(const kelvo::Error& err) {
  if (isatty(STDERR_FILENO) != 1 || err.is(kelvo::ErrorKind::Suggestions)) return err.text();
  return kelvo::escapeControls(err.text());
}

void printErrorLine(const kelvo::Error& err) {
  std::cerr << errorLine(err) << '\n';
  std::cerr.flush();
}

// The last resort, never the plan: every library call that can throw is
// turned into an error value where it is made. Whatever still escapes (on
// any thread) ends the command with one line and status 1 instead of an
// abort and a core dump, after the terminal is put back.
std::string escapedWhat() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

[[noreturn]] void onTerminate() {
  printErrorLine(kelvo::Error::make("internal error: " + escapedWhat()));
  kelvo::forcedExit(1);
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(onTerminate);
  try {
    return run(argc, argv);
  } catch (...) {
    printErrorLine(kelvo::Error::make("internal error: " + escapedWhat()));
    return 1;
  }
}

namespace {

int run(int argc, char** argv) {
  // Libraries report through errors, never on standard error of their own.
  google::protobuf::SetLogHandler(nullptr);
  kelvo::output::escapeStdoutOnTerminal();
  auto ctx = kelvo::Context::background().withCancel();
  kelvo::cancelOnSignals(ctx);

  std::vector<std::string> args(argv + 1, argv + argc);
  // The command tree lives until the process ends and is never torn down:
  // destroying a few hundred commands and their flags one by one would cost
  // every run, `--version` included, more than it takes to print the answer.
  // A static pointer keeps it reachable, so leak checkers see no leak.
  static kelvo::cli::Command* const root = new kelvo::cli::Command(kelvo::cmd::newRootCmd());
  auto result = kelvo::cli::execute(*root, args, {.ctx = ctx, .errTerminal = kelvo::output::stderrShowsProgress()});
  std::cout.flush();
  // A command that ran to its end although it was told to stop is reported
  // as stopped, not as a success.
  if (result && kelvo::receivedSignal() != 0) result = kelvo::fail(kelvo::Context::canceledError());
  if (result) return 0;
  // A remote command's own status becomes ours, silently.
  if (auto status = result.error().exitStatus()) return carriedStatus(*status);
  printErrorLine(result.error());
  return 1;
}

}  // namespace
