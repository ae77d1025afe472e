// What completion hands the shell, for names and descriptions a service
// sends (the input cut at NUL bytes into name, description, name, ...):
// every line `__complete` prints must be inert on a terminal (valid UTF-8,
// nothing unprintable but the tab between a candidate and its description),
// and a printable name must still be offered.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "core/quote.h"
#include "fuzz_input.h"

using namespace kelvo;
using namespace kelvo::cli;

namespace {

Result<void> ran(Invocation&) { return {}; }

// A tree with one command whose names are the current input's candidates.
// It is built once, as a program builds it once: building it and the help and
// completion commands `execute` adds was most of an execution's time. No
// input sets a flag (the command line is always the same), so nothing
// carries over from one input to the next but the candidates, replaced each
// time.
struct Tree {
  std::vector<std::string> candidates;
  Command root{.use = "kelvo", .short_ = "fuzzed tree"};

  Tree() {
    root.add({.use = "get NAME",
              .short_ = "get one",
              .run = ran,
              .complete = [this](Command&, const std::vector<std::string>&, const std::string&) {
                return Completions{.values = candidates, .directive = kCompNoFileComp};
              }});
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The output of `__complete` (or `__completeNoDesc`) for the candidates.
  std::string complete(bool descriptions) {
    std::ostringstream out, err;
    const std::string verb = descriptions ? kCompleteCmdName : kCompleteNoDescCmdName;
    (void)execute(root, {verb, "get", ""}, {.out = &out, .err = &err});
    return out.str();
  }
};

void checkInert(const std::string& printed) {
  // Escaping leaves printable text as it is: whatever it changes, apart from
  // the line feeds that end lines and the tabs that end values, could act on
  // the terminal.
  if (escapeControls(printed, "\n\t") != printed) {
    std::fprintf(stderr, "completion printed what is not inert:\n%s\n", goQuote(printed).c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  const auto f = fuzz::splitFields(fuzz::asText(data, size), 8);
  std::vector<std::string>& candidates = tree.candidates;
  candidates.clear();
  for (std::size_t i = 0; i < f.size(); i += 2)
    candidates.push_back(i + 1 < f.size() && !f[i + 1].empty() ? f[i] + "\t" + f[i + 1] : f[i]);
  for (bool descriptions : {true, false}) {
    const std::string printed = tree.complete(descriptions);
    checkInert(printed);
    // Every name a user can type (printable, without blanks at its ends,
    // which the shell splits on) is still offered.
    for (std::size_t i = 0; i < f.size(); i += 2) {
      const std::string& name = f[i];
      if (name.empty() || escapeControls(name) != name || name.front() == ' ' || name.back() == ' ') continue;
      if (printed.find(name) == std::string::npos) {
        std::fprintf(stderr, "printable name %s is no longer offered:\n%s\n", goQuote(name).c_str(),
                     goQuote(printed).c_str());
        std::abort();
      }
    }
  }
  return 0;
}
