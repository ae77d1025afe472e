// The candidates behind every completion script, and the __complete output
// format the scripts parse.

#include <gtest/gtest.h>

#include "cli/completion.h"
#include "cli/execute.h"
#include "fixture.h"

namespace kelvo::cli::testing {
namespace {

using Words = std::vector<std::string>;

// Completes the last of `words` on a newly built tree, so flags parsed for one case cannot affect
// the next.
Completions complete(const Words& words) {
  auto seen = std::make_shared<Seen>();
  Command root = makeTree(seen);
  prepareTree(root);
  auto r = completeWords(root, words);
  // A failure is recorded here and an empty result returned, so the remaining cases still run. The
  // empty result alone would match the cases that expect no candidates.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : Completions{};
}

TEST(Completion, Candidates) {
  struct Case {
    Words words;
    Words values;
    int directive;
  };
  // The last word is the one being completed and the words before it count as typed; an empty last
  // word means that nothing of it is typed yet. Expected values have the form word, tab,
  // description, and their order matters: "b" gives backup before bot. Directive 0 leaves the
  // shell free to offer file names, while kCompNoFileComp stops it.
  const Case cases[] = {
      {{"bo"}, {"bot\tManage bots"}, kCompNoFileComp},
      {{"b"}, {"backup\tManage backups", "bot\tManage bots"}, kCompNoFileComp},
      {{"-o", "table", "b"}, {"backup\tManage backups", "bot\tManage bots"}, kCompNoFileComp},
      {{"h"}, {"help\tHelp about any command"}, kCompNoFileComp},
      {{"se"}, {}, kCompNoFileComp},  // hidden
      {{"bot", "list", "--w"}, {"--wide\tshow more columns"}, kCompNoFileComp},
      {{"bot", "list", "--wide", "--w"}, {}, kCompNoFileComp},  // already given
      {{"bot", "list", "--o"}, {"--output\toutput format"}, kCompNoFileComp},
      {{"bot", "list", "-"},
       {"--base-url\tservice base URL", "--config\tpath to `file`", "--context\tcontext name",
        "--output\toutput format", "-o\toutput format", "--help\thelp for list", "-h\thelp for list",
        "--limit\tmaximum number of bots", "--selector\tlabel selector (repeatable)",
        "--timeout\thow long to wait", "--wide\tshow more columns", "-w\tshow more columns"},
       kCompNoFileComp},
      // Required flags come first, and also without a leading dash.
      {{"bot", "delete", "-"}, {"--namespace\tnamespace", "--zeta\tzeta"}, kCompNoFileComp},
      {{"bot", "delete", "a", ""}, {"--namespace\tnamespace", "--zeta\tzeta"}, 0},
      // A flag's value: nothing to offer, the shell completes file names.
      {{"bot", "list", "-o", ""}, {}, 0},
      {{"bot", "list", "--output=t"}, {}, 0},
      // help completes command names at any depth.
      {{"help", "bot", "l"}, {"list\tList bots", "logs\tShow logs"}, kCompNoFileComp},
      {{"completion", ""},
       {"bash\tGenerate the autocompletion script for bash", "fish\tGenerate the autocompletion script for fish",
        "powershell\tGenerate the autocompletion script for powershell",
        "zsh\tGenerate the autocompletion script for zsh"},
       kCompNoFileComp},
      {{"bot", "nargs", "x", ""}, {}, 0},
  };
  for (const auto& c : cases) {
    Completions got = complete(c.words);
    EXPECT_EQ(got.values, c.values) << c.words.back();
    EXPECT_EQ(got.directive, c.directive) << c.words.back();
  }
}

// Declared completers: a flag's value, in both forms, sees the flags typed
// before it; a command's positional completer sees the arguments before the
// one being completed.
TEST(Completion, DeclaredCompleters) {
  // One tree serves all the cases below, because the completers are attached to it by hand. The
  // two cases whose result includes the "ctx:" value set --context themselves, so they do not
  // depend on what an earlier case parsed.
  auto seen = std::make_shared<Seen>();
  Command root = makeTree(seen);
  prepareTree(root);
  // Offers the --context value it sees, to show the words before were parsed.
  root.findFlag("output")->complete = [](Command& cmd, const std::string& partial) {
    Completions c{.directive = kCompNoFileComp};
    // After "--context c1" the third candidate is "ctx:c1", which can only appear if the earlier
    // words were parsed before the completer was called.
    for (const std::string& v : std::vector<std::string>{"json", "table", "ctx:" + cmd.findFlag("context")->value()}) {
      // The completer does its own prefix filtering. The "arg1b" and "yaml" cases below show that
      // completeWords() passes on values that do not start with the partial word.
      if (v.starts_with(partial)) c.values.push_back(v);
    }
    return c;
  };
  Command& del = *root.children[0]->children[1];
  // The indexes above depend on the order in which makeTree() adds commands; this stops the test
  // before a completer is put on the wrong one.
  ASSERT_EQ(del.commandPath(), "app bot delete");
  del.complete = [](Command&, const std::vector<std::string>& args, const std::string& partial) {
    // Puts the argument count and the partial word into the candidate. For "--namespace n --zeta z
    // a b" only "a" is an earlier argument and "b" is partial, giving "arg1b"; flags and their
    // values are not counted.
    return Completions{.values = {"arg" + std::to_string(args.size()) + partial}, .directive = kCompNoFileComp};
  };
  del.findFlag("zeta")->complete = [](Command&, const std::string&) {
    return Completions{.values = {"yaml"}, .directive = kCompFilterFileExt};
  };

  struct Case {
    Words words;
    Words values;
    int directive;
  };
  const Case cases[] = {
      {{"bot", "list", "-o", "t"}, {"table"}, kCompNoFileComp},
      {{"--context", "c1", "bot", "list", "--output", ""}, {"json", "table", "ctx:c1"}, kCompNoFileComp},
      {{"bot", "list", "--context=c2", "--output=c"}, {"--output=ctx:c2"}, kCompNoFileComp},
      {{"bot", "list", "-o=j"}, {"-o=json"}, kCompNoFileComp},
      // File extensions keep no prefix: the shell matches files, not words.
      {{"bot", "delete", "--zeta", ""}, {"yaml"}, kCompFilterFileExt},
      {{"bot", "delete", "--zeta=x"}, {"yaml"}, kCompFilterFileExt},
      // A flag with no completer of its own: file names.
      {{"bot", "delete", "--namespace", ""}, {}, 0},
      {{"bot", "delete", "--namespace", "n", "--zeta", "z", "a", "b"}, {"arg1b"}, kCompNoFileComp},
  };
  for (const auto& c : cases) {
    auto got = completeWords(root, c.words);
    // ASSERT rather than EXPECT, since `got` is dereferenced just below.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->values, c.values) << c.words.back();
    EXPECT_EQ(got->directive, c.directive) << c.words.back();
  }
}

// Standard output is what the scripts parse: one candidate a line, then a colon and the directive
// as a number. The readable name of the directive goes to standard error, where it cannot be
// mistaken for a candidate.
TEST(Completion, RequestCommandOutput) {
  Outcome o = run({"__complete", "bo"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, "bot\tManage bots\n:4\n");
  EXPECT_EQ(o.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  // The variant without descriptions drops the tab as well as the text after it.
  EXPECT_EQ(run({"__completeNoDesc", "bo"}).out, "bot\n:4\n");
  // Flag words reach the request unparsed.
  EXPECT_EQ(run({"__complete", "bot", "list", "--wi"}).out, "--wide\tshow more columns\n:4\n");

  // "nope" is not the word being completed, so it has to name a command. The failure reaches the
  // script as directive 1 with no candidates, and the reason goes to standard error.
  o = run({"__complete", "nope", ""});
  EXPECT_EQ(o.out, ":1\n");
  EXPECT_TRUE(o.err.starts_with("[Error] unable to find a command")) << o.err;
}

TEST(Completion, ScriptsNameTheProgramAndTheRequest) {
  Outcome o = run({"completion", "bash"});
  ASSERT_TRUE(o.ok) << o.error;
  // The root command's name, "app", has to appear both in the function names and in the
  // registration line, or the shell would call a function that does not exist.
  EXPECT_NE(o.out.find("__start_app()"), std::string::npos);
  EXPECT_NE(o.out.find("\"$prog\" __complete "), std::string::npos);
  EXPECT_NE(o.out.find("complete -o default -F __start_app app"), std::string::npos);
  // A placeholder left in the output would mean that the script template was only partly filled
  // in.
  for (const char* placeholder : {"%NAME%", "%FN%", "%REQ%"}) EXPECT_EQ(o.out.find(placeholder), std::string::npos);

  // The option changes which request the script sends, not how the script treats the answer.
  o = run({"completion", "zsh", "--no-descriptions"});
  EXPECT_TRUE(o.out.starts_with("#compdef app\n"));
  EXPECT_NE(o.out.find("__completeNoDesc"), std::string::npos);
  EXPECT_NE(run({"completion", "fish"}).out.find("complete -c app -f -a '(__app_complete)'"), std::string::npos);
  EXPECT_NE(run({"completion", "powershell"}).out.find("-CommandName 'app'"), std::string::npos);
  // The shell subcommands take no arguments, and the error names the full command path.
  EXPECT_EQ(run({"completion", "bash", "extra"}).error, R"(unknown command "extra" for "app completion bash")");
}

}  // namespace
}  // namespace kelvo::cli::testing
