// The help layout follows cobra's templates and pflag's flag table; one full
// text is pinned here, the rest is checked by its parts.

#include <gtest/gtest.h>

#include "cli/help.h"
#include "fixture.h"

namespace kelvo::cli::testing {
namespace {

// Flags are sorted by long name, and those without a shorthand are indented to line up with the
// rest. A default appears only when it says something: --limit shows 50, while --wide (false),
// --selector (empty list) and --context (empty string) show none. The word in backquotes in the
// usage of --config becomes its placeholder, `file`.
TEST(Help, LeafCommandFullText) {
  Outcome o = run({"bot", "list", "--help"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out,
            "List bots\n"
            "\n"
            "Usage:\n"
            "  app bot list [flags]\n"
            "\n"
            "Aliases:\n"
            "  list, ls\n"
            "\n"
            "Examples:\n"
            "  app bot list -o table\n"
            "\n"
            "Flags:\n"
            "  -h, --help                   help for list\n"
            "      --limit int              maximum number of bots (default 50)\n"
            "      --selector stringArray   label selector (repeatable)\n"
            "      --timeout duration       how long to wait (default 5m0s)\n"
            "  -w, --wide                   show more columns\n"
            "\n"
            "Global Flags:\n"
            "      --base-url string   service base URL\n"
            "      --config file       path to file\n"
            "      --context string    context name\n"
            "  -o, --output string     output format (default \"json\")\n");
}

// The root has no handler, so running it without arguments prints its help and still counts as
// success.
TEST(Help, RootListsCommandsAndItsFlags) {
  Outcome o = run({});
  ASSERT_TRUE(o.ok);
  const std::string& h = o.out;
  // Sorted by name, padded to 11, hidden commands left out, help listed.
  EXPECT_NE(h.find("Available Commands:\n"
                   "  auth        Authentication commands\n"
                   "  backup      Manage backups\n"
                   "  bot         Manage bots\n"
                   "  completion  Generate the autocompletion script for the specified shell\n"
                   "  help        Help about any command\n"
                   "\n"),
            std::string::npos)
      << h;
  EXPECT_EQ(h.find("secret"), std::string::npos);
  EXPECT_EQ(h.find("__complete"), std::string::npos);
  EXPECT_EQ(h.find("--profile"), std::string::npos);  // hidden flag
  // The root's own persistent flags are its local flags, with -h and -v.
  EXPECT_NE(h.find("Flags:\n      --base-url string   service base URL\n"), std::string::npos) << h;
  // Usage texts start three spaces after the widest entry: `--base-url string` takes 17
  // characters, so `--version` with 9 is followed by 11 spaces.
  EXPECT_NE(h.find("  -v, --version           version for app\n"), std::string::npos) << h;
  // That heading is for inherited flags, and the root has no parent to inherit from.
  EXPECT_EQ(h.find("Global Flags:"), std::string::npos);
  EXPECT_TRUE(h.ends_with("\n\nUse \"app [command] --help\" for more information about a command.\n"));
}

// Two --base-url flags are in reach of set-context. Its own must be listed once under its own
// flags, and the root's must not turn up again among the global ones.
TEST(Help, LocalFlagShadowsGlobalInHelp) {
  Outcome o = run({"auth", "set-context", "-h"});
  const std::string& h = o.out;
  EXPECT_NE(h.find("Flags:\n      --base-url string   base URL of the context\n"), std::string::npos) << h;
  EXPECT_EQ(h.find("service base URL"), std::string::npos) << h;
  EXPECT_NE(h.find("Usage:\n  app auth set-context NAME [flags]\n"), std::string::npos) << h;
}

// guide has neither a handler nor children, so it cannot be run and is listed as a topic, while
// run has a handler. The path column is the longest path plus one space: `app completion` has 14
// characters, so `app guide` with 9 is followed by 6 spaces.
TEST(Help, GroupWithoutAvailableChildrenIsAHelpTopic) {
  Command root{.use = "app", .short_ = "App"};
  root.add({.use = "guide", .short_ = "Read this first"});
  root.add({.use = "run", .short_ = "Run it", .run = [](Invocation&) -> Result<void> { return {}; }});
  std::ostringstream out;
  ASSERT_TRUE(execute(root, {}, {.out = &out}));
  // Paths are padded like the longest child path, "app completion".
  EXPECT_NE(out.str().find("Additional help topics:\n  app guide      Read this first\n"), std::string::npos)
      << out.str();
}

// Calls flagUsages directly, without a command around it. Rows come out in the order given, here
// the order of registration, so the sorting seen in a command's help is not done by this function.
TEST(FlagUsages, DefaultsAndPlaceholders) {
  FlagSet fs;
  std::string s;
  bool b = false;
  int32_t i32 = 0;
  double f = 0;
  Duration d{};
  std::vector<std::string> arr;
  fs.stringVar(&s, "name", "", "a name");
  // Shares its variable with --name, yet each row shows its own default: none for --name, and a
  // quoted text with the inner quote escaped here.
  fs.stringVar(&s, "quoted", "a\"b", "with a default");
  fs.boolVar(&b, "on", true, "defaults to true");
  fs.int32Var(&i32, "count", 0, "zero is not shown");
  fs.float64Var(&f, "ratio", 1e6, "shortest float form");
  fs.durationVar(&d, "wait", Duration::zero(), "zero is not shown");
  // The second line is indented to the usage column: 6 leading spaces, 17 characters of `--tag
  // stringArray` and 3 spaces make 26. The default follows the last line, and only the element
  // holding a comma is quoted, so the list reads as two elements and not three.
  fs.stringArrayVar(&arr, "tag", {"a", "b,c"}, "a list\nover two lines");
  std::vector<Flag*> flags;
  for (const auto& fl : fs.all()) flags.push_back(fl.get());
  EXPECT_EQ(flagUsages(flags),
            "      --name string       a name\n"
            "      --quoted string     with a default (default \"a\\\"b\")\n"
            "      --on                defaults to true (default true)\n"
            "      --count int32       zero is not shown\n"
            "      --ratio float       shortest float form (default 1e+06)\n"
            "      --wait duration     zero is not shown\n"
            "      --tag stringArray   a list\n"
            "                          over two lines (default [a,\"b,c\"])\n");
}

}  // namespace
}  // namespace kelvo::cli::testing
