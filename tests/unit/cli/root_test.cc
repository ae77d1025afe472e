// The real root command: its global flags and the request budget rule.

#include "cmd/root.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/help.h"

namespace kelvo::cmd {
namespace {

using namespace std::chrono_literals;

// The budget is 60s unless the command's timeout is longer, and then it is that timeout plus 30s.
// The edge lies between 60s, which stays at 60s, and 61s, which becomes 91s. Zero and negative
// values fall back to 60s, and the untouched default of 5m gives 300 + 30 = 330s.
TEST(RuntimeRequestTimeout, OwnTimeoutFlagAboveOneMinuteAddsThirtySeconds) {
  struct Case {
    const char* given;  // nullptr: left at its default of 5m
    Duration want;
  };
  const Case cases[] = {
      {"2m", 150s}, {"60s", 60s}, {"61s", 91s}, {"30s", 60s}, {"0s", 60s}, {"-5m", 60s}, {nullptr, 330s},
  };
  for (const auto& c : cases) {
    // A new variable and command for each case, so that a value set earlier cannot pass for the
    // default in the nullptr case.
    Duration timeout{};
    cli::Command cmd{.use = "wait"};
    cmd.flags.durationVar(&timeout, "timeout", 5min, "how long to wait");
    if (c.given) {
      ASSERT_TRUE(cmd.flags.lookup("timeout")->set(c.given));
    }
    EXPECT_EQ(runtimeRequestTimeout(cmd), c.want) << (c.given ? c.given : "default");
  }
}

// The flag's type decides, not its text: a string flag holding 5m leaves the budget at 60s, just
// like having no timeout flag at all.
TEST(RuntimeRequestTimeout, OnlyTheCommandsOwnDurationFlagCounts) {
  EXPECT_EQ(runtimeRequestTimeout(cli::Command{.use = "list"}), 60s);

  std::string text;
  cli::Command stringFlag{.use = "x"};
  stringFlag.flags.stringVar(&text, "timeout", "5m", "not a duration flag");
  EXPECT_EQ(runtimeRequestTimeout(stringFlag), 60s);

  // A parent's timeout flag is not the command's own.
  Duration timeout{};
  cli::Command parent{.use = "bot"};
  parent.persistentFlags.durationVar(&timeout, "timeout", 5min, "inherited");
  auto& child = parent.add({.use = "list"});
  EXPECT_EQ(runtimeRequestTimeout(child), 60s);
}

TEST(NewRootCmd, GlobalFlags) {
  cli::Command root = newRootCmd();
  root.relink();
  EXPECT_EQ(root.use, "kelvo");
  EXPECT_EQ(root.short_, "Kelvo CLI");
  EXPECT_FALSE(root.version.empty());
  EXPECT_FALSE(root.runnable());

  const auto* profile = root.persistentFlags.lookup("profile");
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(profile->hidden);
  const auto* output = root.persistentFlags.lookup("output");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->shorthand, "o");
  EXPECT_EQ(output->defValue, "json");
  const auto* config = root.persistentFlags.lookup("config");
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(config->usage.starts_with("path to config.yaml file (default: ")) << config->usage;

  // version first, then auth.
  ASSERT_GE(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->name(), "version");
  EXPECT_EQ(root.children[1]->name(), "auth");
}

// The probe reads only the context flag, even when --profile came last, so this also shows that
// the alias writes to the same value. In the second case, b is stored first and then replaced by
// a.
TEST(NewRootCmd, ProfileAndContextLaterWins) {
  for (auto [args, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--profile", "a", "--context", "b", "probe"}, "b"},
           {{"--context", "b", "--profile", "a", "probe"}, "a"},
       }) {
    // Parsing leaves values in the tree, so each order of flags starts from a new root.
    cli::Command root = newRootCmd();
    std::string seen;
    // The handler holds a reference to seen, which is valid because the root is executed within
    // the same loop pass.
    root.add({.use = "probe", .run = [&seen](cli::Invocation& inv) -> Result<void> {
                seen = inv.cmd.findFlag("context")->value();
                return {};
              }});
    std::ostringstream out, err;
    ASSERT_TRUE(cli::execute(root, args, {.out = &out, .err = &err}));
    EXPECT_EQ(seen, want);
  }
}

}  // namespace
}  // namespace kelvo::cmd
