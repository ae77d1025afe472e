// Choosing and running a command: flag word forms, the parser's failure
// texts, finding commands among flags, argument validators, required flags
// and suggestions, all through execute() on a small tree.

#include <gtest/gtest.h>

#include "cli/execute.h"
#include "fixture.h"

namespace kelvo::cli::testing {
namespace {

using Words = std::vector<std::string>;

// `error` is the whole expected text, not a part of it.
struct FailCase {
  Words args;
  std::string error;
};

// Each row must fail before any command runs. Several rows pin the order of the checks: "bot
// delete" lacks both its argument and its required flags, yet only the argument count is reported,
// and "nope --bogus" reports the command, not the flag.
TEST(Execute, FailureTexts) {
  // Shorthand errors quote the group from the failing letter on: in "-wx" the bool -w is consumed
  // first, leaving "-x", while "-xw" fails at once and is quoted whole. Shorthands are read byte
  // by byte, so the first byte of "é", 0xC3, is reported as the character U+00C3, which is
  // "\xC3\x83" in UTF-8. 2147483648 is one more than the largest 32-bit signed integer, so it is
  // out of range, whereas "1.5" is not an integer at all.
  const FailCase cases[] = {
      // Argument validators, with cobra's texts.
      {{"bot", "list", "x"}, R"(unknown command "x" for "app bot list")"},
      {{"bot", "create"}, "requires at least 1 arg(s), only received 0"},
      {{"bot", "logs", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"bot", "scale"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"bot", "scale", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      // The argument count is checked before required flags.
      {{"bot", "delete"}, "accepts 1 arg(s), received 0"},
      {{"bot", "delete", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"bot", "delete", "a"}, R"(required flag(s) "namespace", "zeta" not set)"},
      {{"bot", "delete", "a", "--zeta", "z"}, R"(required flag(s) "namespace" not set)"},
      // Unknown commands at the root, with suggestions in registration order.
      {{"nope"}, R"(unknown command "nope" for "app")"},
      {{"b"}, "unknown command \"b\" for \"app\"\n\nDid you mean this?\n\tbot\n\tbackup\n"},
      {{"BOT"}, "unknown command \"BOT\" for \"app\"\n\nDid you mean this?\n\tbot\n"},
      {{"bott"}, "unknown command \"bott\" for \"app\"\n\nDid you mean this?\n\tbot\n"},
      {{"comp"}, "unknown command \"comp\" for \"app\"\n\nDid you mean this?\n\tcompletion\n"},
      {{"hel"}, R"(unknown command "hel" for "app")"},   // help is never suggested
      {{"secre"}, R"(unknown command "secre" for "app")"},  // nor hidden commands
      {{"nope", "--bogus"}, R"(unknown command "nope" for "app")"},  // before flag parsing
      // Flag failures, with pflag's texts.
      {{"--bogus", "bot", "list"}, "unknown flag: --bogus"},
      {{"bot", "list", "--bogus"}, "unknown flag: --bogus"},
      {{"bot", "list", "--bogus=1"}, "unknown flag: --bogus"},
      {{"bot", "list", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"bot", "list", "-wx"}, "unknown shorthand flag: 'x' in -x"},
      {{"bot", "list", "-xw"}, "unknown shorthand flag: 'x' in -xw"},
      {{"bot", "list", "-\xC3\xA9"}, "unknown shorthand flag: '\xC3\x83' in -\xC3\xA9"},
      {{"bot", "-v"}, "unknown shorthand flag: 'v' in -v"},  // --version is the root's own
      {{"bot", "list", "--timeout"}, "flag needs an argument: --timeout"},
      {{"bot", "list", "-o"}, "flag needs an argument: 'o' in -o"},
      {{"bot", "list", "-wo"}, "flag needs an argument: 'o' in -o"},
      {{"bot", "list", "---x"}, "bad flag syntax: ---x"},
      {{"bot", "list", "--=x"}, "bad flag syntax: --=x"},
      {{"bot", "list", "--timeout", "abc"},
       R"(invalid argument "abc" for "--timeout" flag: time: invalid duration "abc")"},
      {{"bot", "list", "--timeout=5\xC3\xA9"},
       R"(invalid argument "5é" for "--timeout" flag: time: unknown unit "\xc3\xa9" in duration "5\xc3\xa9")"},
      {{"bot", "list", "--wide=yes"},
       R"(invalid argument "yes" for "-w, --wide" flag: strconv.ParseBool: parsing "yes": invalid syntax)"},
      {{"bot", "list", "-w=tRUE"},
       R"(invalid argument "tRUE" for "-w, --wide" flag: strconv.ParseBool: parsing "tRUE": invalid syntax)"},
      {{"bot", "list", "--limit", "1.5"},
       R"(invalid argument "1.5" for "--limit" flag: strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {{"bot", "scale", "a", "--replicas", "2147483648"},
       R"(invalid argument "2147483648" for "--replicas" flag: strconv.ParseInt: parsing "2147483648": value out of range)"},
      // A bool flag never takes the next word: "false" stays an argument.
      {{"bot", "list", "--wide", "false"}, R"(unknown command "false" for "app bot list")"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_FALSE(o.ok) << c.error;
    EXPECT_EQ(o.error, c.error);
    // Failures print nothing: the entry point prints the error.
    EXPECT_EQ(o.out, "") << c.error;
    EXPECT_EQ(o.err, "") << c.error;
    // An empty `seen` shows that no command body was reached.
    EXPECT_FALSE(o.seen) << c.error;
  }
}

// Checks two things at once: which command the words lead to, and what its flags and arguments
// hold after parsing. An `output` of "json" means that the flag was not given, as that is its
// default.
TEST(Execute, FlagFormsAndFinding) {
  struct Case {
    Words args;
    std::string command;
    std::string output;
    Words positionals;
  };
  // In "-wotable" the bool -w takes nothing, so -o follows and takes the rest, "table"; in
  // "-o=table" the "=" is dropped. In "--output bot bot list" the first "bot" is the flag's value
  // and the second the command. An alias leads to the same command, so "ls" still reports "app bot
  // list". The first "--" is removed from the arguments, but a single "-" and an empty word are
  // kept as arguments.
  const Case cases[] = {
      {{"bot", "list"}, "app bot list", "json", {}},
      {{"bot", "ls"}, "app bot list", "json", {}},
      {{"-o", "table", "bot", "list"}, "app bot list", "table", {}},
      {{"bot", "-o", "table", "list"}, "app bot list", "table", {}},
      {{"bot", "list", "-otable"}, "app bot list", "table", {}},
      {{"bot", "list", "-o=table"}, "app bot list", "table", {}},
      {{"bot", "list", "--output=table"}, "app bot list", "table", {}},
      {{"bot", "list", "-wotable"}, "app bot list", "table", {}},
      {{"bot", "list", "--output", "--config"}, "app bot list", "--config", {}},  // takes the next word whatever it is
      {{"bot", "list", "-o", "a", "-o", "b"}, "app bot list", "b", {}},           // the last one wins
      {{"bot", "list", "--output="}, "app bot list", "", {}},
      // A flag value that looks like a command name is not one.
      {{"--output", "bot", "bot", "list"}, "app bot list", "bot", {}},
      {{"bot", "--output", "list", "list"}, "app bot list", "list", {}},
      // Bool and unknown flags take no word while finding the command.
      {{"bot", "--wide", "list"}, "app bot list", "json", {}},
      {{"bot", "nargs", "a", "--", "-b", "--c"}, "app bot nargs", "json", {"a", "-b", "--c"}},
      {{"bot", "nargs", "-", ""}, "app bot nargs", "json", {"-", ""}},
      {{"secret"}, "app secret", "json", {}},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    // Both checks must stop the test, because `seen` is dereferenced below.
    ASSERT_TRUE(o.ok) << c.command << ": " << o.error;
    ASSERT_TRUE(o.seen) << c.command;
    EXPECT_EQ(o.seen->command, c.command);
    EXPECT_EQ(o.seen->output, c.output) << c.args.size();
    EXPECT_EQ(o.seen->args, c.positionals);
  }
}

TEST(Execute, DoubleDashAndCalledAs) {
  Outcome o = run({"bot", "nargs", "a", "--", "b", "c"});
  ASSERT_TRUE(o.seen);
  EXPECT_EQ(o.seen->args, (Words{"a", "b", "c"}));
  // The number of arguments before the "--": only "a" here. The separator itself is not among the
  // arguments, so this is the one trace of where it stood.
  EXPECT_EQ(o.seen->argsLenAtDash, 1);
  EXPECT_EQ(o.seen->calledAs, "nargs");

  o = run({"bot", "nargs", "a"});
  // Without a "--" the value is -1, which keeps that case apart from 0, a "--" with no argument
  // before it.
  EXPECT_EQ(o.seen->argsLenAtDash, -1);

  // Words after "--" are never command names.
  o = run({"bot", "--", "list"});
  ASSERT_TRUE(o.ok);
  EXPECT_FALSE(o.seen);  // the group printed its help

  o = run({"bot", "ls"});
  // The word as typed, not the command's own name, which is "list".
  EXPECT_EQ(o.seen->calledAs, "ls");
}

// What counts is that the flag was given, not that its value differs: "--output=json" repeats the
// default and still counts as changed, as does an explicitly empty value.
TEST(Execute, ChangedEvenForTheDefaultValue) {
  EXPECT_FALSE(run({"bot", "list"}).seen->outputChanged);
  EXPECT_TRUE(run({"bot", "list", "--output=json"}).seen->outputChanged);
  EXPECT_TRUE(run({"bot", "list", "--output="}).seen->outputChanged);
}

// Both names write to the same value, so whichever comes later on the command line wins, whatever
// its name.
TEST(Execute, ProfileAndContextShareOneValue) {
  EXPECT_EQ(run({"--profile", "a", "--context", "b", "bot", "list"}).seen->context, "b");
  EXPECT_EQ(run({"--context", "b", "--profile", "a", "bot", "list"}).seen->context, "a");
  EXPECT_EQ(run({"bot", "list", "--profile=p"}).seen->context, "p");
}

// set-context has a --base-url of its own. The value must land there and leave the global flag of
// the same name empty, or the typed address would also act as the global setting.
TEST(Execute, LocalFlagShadowsInheritedOne) {
  Outcome o = run({"auth", "set-context", "dev", "--base-url", "http://x"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.seen->localBaseURL, "http://x");
  EXPECT_EQ(o.seen->baseURL, "");
  // Elsewhere the global one still applies.
  EXPECT_EQ(run({"bot", "list", "--base-url", "http://y"}).seen->baseURL, "http://y");
}

// -h and -v are given to --help and --version only where no flag the command
// sees already takes them; the nearest flag of a name hides those above it.
TEST(Execute, AutomaticFlagsTakeOnlyFreeShorthands) {
  // Declared before the tree because the flags are given their addresses. No command line is
  // parsed here; only the flags that prepareTree() adds are looked at.
  std::string s;
  bool b = false;
  // The version string is what gives the root a --version flag.
  Command root{.use = "app", .version = "1.0"};
  root.persistentFlags.stringVarP(&s, "host", "h", "", "");
  // Not a persistent flag, so it takes -v on the root only.
  root.flags.boolVarP(&b, "verbose", "v", false, "");
  auto& group = root.add({.use = "group"});
  // This one has no shorthand. As it replaces the root's --host for the group and the commands
  // below it, -h becomes free there.
  group.persistentFlags.stringVar(&s, "host", "", "");  // hides the root's -h below it
  auto& leaf = group.add({.use = "leaf", .run = [](Invocation&) -> Result<void> { return {}; }});
  // Already has a --help flag, which prepareTree() must leave in place; the usage text checked at
  // the end tells the two apart.
  auto& own = root.add({.use = "own", .run = [](Invocation&) -> Result<void> { return {}; }});
  own.flags.boolVar(&b, "help", false, "its own");
  prepareTree(root);

  struct Case {
    Command* cmd;
    std::string help, version;  // shorthand, or "-" when the flag is absent
  };
  // An empty string means that the flag exists without a shorthand, "-" that there is no such
  // flag.
  auto shorthand = [](Command& c, const char* name) {
    const Flag* f = c.flags.lookup(name);
    return f ? f->shorthand : std::string("-");
  };
  // On the root, --host and --verbose hold both letters, so --help and --version exist in their
  // long forms only. The group and its leaf get -h back and have no --version.
  for (const Case& c : {Case{&root, "", ""}, Case{&group, "h", "-"}, Case{&leaf, "h", "-"}}) {
    EXPECT_EQ(shorthand(*c.cmd, "help"), c.help) << c.cmd->name();
    EXPECT_EQ(shorthand(*c.cmd, "version"), c.version) << c.cmd->name();
  }
  EXPECT_EQ(own.flags.lookup("help")->usage, "its own");
}

// Without the flag the default {"x"} stays; the first occurrence replaces it and later ones are
// appended. "a,b" is not split at the comma, and an empty value is kept as one empty element.
TEST(Execute, StringArrayKeepsEachOccurrenceWhole) {
  EXPECT_EQ(run({"bot", "tag"}).seen->labels, (Words{"x"}));
  EXPECT_EQ(run({"bot", "tag", "--label", "a,b", "--label=c"}).seen->labels, (Words{"a,b", "c"}));
  EXPECT_EQ(run({"bot", "tag", "--label", ""}).seen->labels, (Words{""}));
}

// Help and version requests succeed, write to standard output only and never reach a command body.
TEST(Execute, HelpAndVersionAreAnswersNotErrors) {
  struct Case {
    Words args;
    std::string startsWith;
  };
  // "--help bot" shows the help of bot, not of the root, because the command is found before the
  // flag is acted on. "help bot nope" falls back to the deepest command that matched. In "--config
  // x -v" the "x" is a flag value, so it does not count as an unknown command.
  const Case cases[] = {
      {{}, "App CLI\n\nUsage:\n  app [command]\n"},
      {{"bot"}, "Manage bots\n\nUsage:\n  app bot [command]\n"},
      {{"bot", "extra", "words"}, "Manage bots\n\nUsage:\n"},  // a group never rejects words
      {{"bot", "list", "-h"}, "List bots\n\nUsage:\n  app bot list [flags]\n"},
      {{"bot", "list", "x", "--help"}, "List bots\n"},  // help before argument checks
      {{"bot", "delete", "--help"}, "Delete a bot\n"},  // and before required flags
      {{"--help", "bot"}, "Manage bots\n"},
      {{"help"}, "App CLI\n"},
      {{"help", "bot", "list"}, "List bots\n"},
      {{"help", "bot", "nope"}, "Manage bots\n"},
      {{"-v"}, "app version 1.2.3\n"},
      {{"--version"}, "app version 1.2.3\n"},
      {{"--config", "x", "-v"}, "app version 1.2.3\n"},
      {{"completion"}, "Generate the autocompletion script for app for the specified shell.\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    ASSERT_TRUE(o.ok) << c.startsWith << ": " << o.error;
    // Only the start is compared, so the rows need not repeat the full help text.
    EXPECT_TRUE(o.out.starts_with(c.startsWith)) << o.out;
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(o.seen);
  }
  // Compared whole, to show that nothing follows the version line.
  EXPECT_EQ(run({"-v"}).out, "app version 1.2.3\n");
}

// An unknown topic is not a failure: the run succeeds, standard output stays empty, and the
// message and the root's usage go to standard error.
TEST(Execute, UnknownHelpTopicGoesToStandardError) {
  Outcome o = run({"help", "nope"});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("Unknown help topic [`nope`]\nUsage:\n  app [command]\n")) << o.err;
  EXPECT_TRUE(o.err.ends_with("Use \"app [command] --help\" for more information about a command.\n"));

  // Each topic word is quoted by itself in backquotes; a word that contains a backquote is put in
  // double quotes instead.
  o = run({"help", "a`b", "c"});
  EXPECT_TRUE(o.err.starts_with("Unknown help topic [\"a`b\" `c`]\n")) << o.err;
}

// Calls suggestionsFor() directly, without the error text around it. A name is offered when it is
// a few edits away or starts with the typed word, and the results keep registration order.
TEST(Suggestions, DistanceAndPrefix) {
  auto seen = std::make_shared<Seen>();
  Command root = makeTree(seen);
  prepareTree(root);
  // "backup" starts with "ba"; "bot" does not, but is two edits away: change "a" to "o" and add
  // "t". It comes first because it was registered first.
  EXPECT_EQ(suggestionsFor(root, "ba"), (Words{"bot", "backup"}));
  // The capital B does not matter, as case is ignored.
  EXPECT_EQ(suggestionsFor(root, "Backu"), (Words{"backup"}));
  EXPECT_EQ(suggestionsFor(root, "au"), (Words{"auth"}));
  // Nothing is close enough, so the list is empty.
  EXPECT_EQ(suggestionsFor(root, "zzzzz"), Words{});
}

}  // namespace
}  // namespace kelvo::cli::testing
