// The entry point and the root command, run as a user would: exit statuses,
// what goes to standard output and standard error, help, version and the
// completion script working in a real bash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_info.h"
#include "support/process.h"

namespace {

using kelvo::testing::ProcResult;
using kelvo::testing::runProcess;
using kelvo::testing::TempDir;

// Runs the built kelvo program as a child process and compares its exit status, standard output
// and standard error with the expected text. A call through the fixture's helper puts the
// program's path before the arguments and points HOME and KELVO_CONFIG into a temporary folder, so
// the user's own configuration is not used. Googletest builds a new fixture for each test, so no
// test sees another's folder. The completion test also starts bash itself, with the same two
// variables.
class RootCommand : public ::testing::Test {
 protected:
  ProcResult kelvo(std::vector<std::string> args) {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return runProcess({.argv = args, .env = {{"HOME", home_.str()}, {"KELVO_CONFIG", configPath()}}});
  }
  // Nothing in the fixture creates cfg or the file, so these commands start without a saved
  // configuration.
  std::string configPath() const { return home_.str("cfg/config.yaml"); }

  TempDir home_;
};

TEST_F(RootCommand, AlonePrintsHelp) {
  ProcResult r = kelvo({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("Kelvo CLI\n\nUsage:\n  kelvo [command]\n\nAvailable Commands:\n")) << r.out;
  // The --config help names the default path of this process's environment.
  EXPECT_NE(r.out.find("path to config.yaml file (default: " + configPath() + ")\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("--profile"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("Use \"kelvo [command] --help\" for more information about a command.\n"));
  // The first output was checked in detail, so equality is enough to hold the other two spellings
  // to the same text.
  EXPECT_EQ(kelvo({"--help"}).out, r.out);
  EXPECT_EQ(kelvo({"help"}).out, r.out);
}

TEST_F(RootCommand, Version) {
  const std::string want = std::string("kelvo version ") + kelvo::buildinfo::kVersion + "\n";
  for (const char* flag : {"-v", "--version"}) {
    ProcResult r = kelvo({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(RootCommand, FailuresPrintOneLineOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "auht" is close enough to "auth" to earn a suggestion, while "zzzzzz" resembles no command and
  // gets the bare message. The fourth case shows that an unknown flag is reported even when a
  // valid command follows it.
  const Case cases[] = {
      {{"auht"}, "unknown command \"auht\" for \"kelvo\"\n\nDid you mean this?\n\tauth\n\n"},
      {{"zzzzzz"}, "unknown command \"zzzzzz\" for \"kelvo\"\n"},
      {{"--bogus"}, "unknown flag: --bogus\n"},
      {{"--bogus", "auth", "contexts"}, "unknown flag: --bogus\n"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x\n"},
      {{"--output"}, "flag needs an argument: --output\n"},
  };
  for (const auto& c : cases) {
    ProcResult r = kelvo(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
}

TEST_F(RootCommand, UnknownHelpTopic) {
  ProcResult r = kelvo({"help", "nope"});
  // An unknown topic is not a failing status: the complaint and the usage go to standard error,
  // and the command still exits with 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Unknown help topic [`nope`]\nUsage:\n  kelvo [command]\n")) << r.err;
}

TEST_F(RootCommand, CompletionScriptWorksInBash) {
  ProcResult script = kelvo({"completion", "bash"});
  ASSERT_EQ(script.status, 0);
  EXPECT_NE(script.out.find("__start_kelvo"), std::string::npos);

  // Source the script and complete "kelvo au" as bash would.
  ProcResult r = runProcess({
      .argv = {"/bin/bash", "-c",
               "source <(\"$KELVO\" completion bash) || exit 9\n"
               "COMP_WORDS=(\"$KELVO\" au); COMP_CWORD=1\n"
               "__start_kelvo\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n"},
      .env = {{"KELVO", kelvo::testing::kelvoBin()}, {"HOME", home_.str()}, {"KELVO_CONFIG", configPath()}},
  });
  // Status 9 here would mean that sourcing the script failed, as opposed to the completion
  // function.
  EXPECT_EQ(r.status, 0) << r.err;
  // The exact match allows a single candidate, without the description that the raw request below
  // carries after a tab.
  EXPECT_EQ(r.out, "auth\n");

  ProcResult request = kelvo({"__complete", "au"});
  EXPECT_EQ(request.status, 0);
  EXPECT_TRUE(request.out.starts_with("auth\t")) << request.out;
  EXPECT_TRUE(request.out.ends_with("\n:4\n")) << request.out;
}

}  // namespace
