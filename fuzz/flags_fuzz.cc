// Command lines: the input cut at NUL bytes into words, run through the
// parser that finds the command, reads its flags (every flag type, local,
// persistent and inherited, shorthands, defaults and required flags), checks
// its arguments and answers help, version and completion requests. The tree
// is built once (with the help, completion and automatic flags that the
// first execution adds) and put back to that state before each input, so no
// flag value carries over and an input costs only the parsing: building the
// tree was most of the time of an execution.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flag_parser.h"
#include "fuzz_input.h"

using namespace kelvo;
using namespace kelvo::cli;

namespace {

struct Values {
  std::string config, output, ns, chart;
  bool verbose = false, wide = false;
  int32_t limit = 0;
  int64_t offset = 0;
  double ratio = 0;
  Duration timeout;
  std::vector<std::string> labels;
};

Result<void> ran(Invocation&) { return {}; }

Command buildTree(Values& v) {
  Command root{.use = "kelvo", .short_ = "fuzzed tree", .version = "1.0"};
  root.persistentFlags.stringVar(&v.config, "config", "", "configuration file");
  root.persistentFlags.stringVarP(&v.output, "output", "o", "json", "output format");
  root.persistentFlags.boolVarP(&v.verbose, "verbose", "V", false, "say more");

  Command& bot = root.add({.use = "bot", .aliases = {"bots"}, .short_ = "Manage bots"});
  bot.persistentFlags.stringVarP(&v.ns, "namespace", "n", "default", "namespace");

  Command& list = bot.add({.use = "list", .aliases = {"ls"}, .short_ = "List bots", .args = Args::none(), .run = ran});
  list.flags.boolVarP(&v.wide, "wide", "w", false, "more columns");
  list.flags.int32Var(&v.limit, "limit", 50, "page size");
  list.flags.int64Var(&v.offset, "offset", 0, "first row");
  list.flags.float64Var(&v.ratio, "ratio", 0.5, "a share");
  list.flags.durationVar(&v.timeout, "timeout", Duration{}, "time limit");
  list.flags.stringArrayVar(&v.labels, "label", {"a=b"}, "labels").shorthand = "l";
  list.flags.stringVar(&v.output, "output", "table", "shadows the global flag").hidden = true;

  Command& create = bot.add({.use = "create NAME", .short_ = "Create a bot", .args = Args::exact(1), .run = ran});
  create.flags.stringVar(&v.chart, "chart", "", "chart").required = true;

  bot.add({.use = "logs NAME...", .short_ = "Show logs", .args = Args::range(1, 3), .run = ran});
  root.add({.use = "exec", .short_ = "Run a command", .run = ran, .disableFlagParsing = true});
  root.add({.use = "hidden", .short_ = "Not shown", .args = Args::min(1), .run = ran, .hidden = true});
  return root;
}

void forEachFlag(Command& cmd, const std::function<void(Flag&)>& fn) {
  for (FlagSet* set : {&cmd.flags, &cmd.persistentFlags})
    for (const auto& f : set->all()) fn(*f);
  for (auto& child : cmd.children) forEachFlag(*child, fn);
}

// The tree as an execution finds it, and the values its flags are bound to.
struct Tree {
  Values values;
  Values defaults;
  Command root;

  Tree() : root(buildTree(values)) {
    std::ostringstream out;
    (void)execute(root, {}, {.out = &out, .err = &out});
    defaults = values;
  }

  // Every flag unset again: the values bound here, then any flag with
  // storage of its own (the automatic --help and --version).
  void reset() {
    values = defaults;
    forEachFlag(root, [](Flag& f) {
      if (f.type != FlagType::StringArray && f.value() != f.defValue) (void)f.set(f.defValue);
      f.changed = false;
      f.arrayTouched = false;
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  tree.reset();
  const std::vector<std::string> words = kelvo::fuzz::splitFields(kelvo::fuzz::asText(data, size), 64);

  Command& root = tree.root;
  std::ostringstream out, err;
  std::istringstream in;
  (void)execute(root, words, {.out = &out, .err = &err, .in = &in});

  const std::vector<Flag*> flags = mergedFlags(root);
  (void)positionalIndexes(flags, words);
  for (const std::string& w : words) (void)takesNextWord(flags, w);
  return 0;
}
