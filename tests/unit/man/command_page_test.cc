/*
 * Builds man pages from command trees and compares the roff text with what the page writer should
 * give. The fixture makes a small prepared tree with the root command app, and its tests render
 * single commands from it with one fixed header, then search the page for exact runs of roff. The
 * last test uses the real kelvo tree instead: it works out the expected file names and compares
 * them with the folder the build filled, so that folder must exist before the test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cli/execute.h"
#include "cmd/root.h"
#include "fixture.h"
#include "man/command_page.h"

namespace kelvo::man {
namespace {

// The date is fixed rather than taken from the clock, so the .TH line can be compared byte for
// byte.
const PageInfo kInfo{.date = "2026-10-09", .source = "app 1.2.3", .manual = "App Manual"};

class CommandPage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<cli::Command>(cli::testing::makeTree(std::make_shared<cli::testing::Seen>()));
    cli::prepareTree(*root_);
  }
  // The path holds the names below the root, so {"bot", "list"} gives the command whose page is
  // app-bot-list.
  cli::Command& at(const std::vector<std::string>& path) {
    auto found = cli::find(*root_, path);
    EXPECT_TRUE(found.has_value());
    return *found->cmd;
  }
  std::unique_ptr<cli::Command> root_;
};

bool contains(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

TEST_F(CommandPage, OnePagePerShownCommandAndNoneForHiddenOrBuiltInHelp) {
  std::vector<std::string> names;
  for (cli::Command* c : documentedCommands(*root_)) names.push_back(pageName(*c));
  for (const char* want : {"app", "app-bot", "app-bot-list", "app-auth-set-context", "app-completion",
                           "app-completion-bash"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  for (const char* never : {"app-secret", "app-help", "app-__complete"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), never), names.end()) << never;
  }
  // The root comes first in the list; the order of the rest is left open.
  EXPECT_EQ(names.front(), "app");
}

TEST_F(CommandPage, LeafPageHasEverySection) {
  const std::string page = commandPage(at({"bot", "list"}), kInfo);
  // The title is upper-cased with its hyphens escaped, while the date keeps bare hyphens.
  EXPECT_TRUE(page.starts_with(".TH \"APP\\-BOT\\-LIST\" \"1\" \"2026-10-09\" \"app 1.2.3\" \"App Manual\"\n")) << page;
  EXPECT_TRUE(contains(page, ".SH NAME\napp\\-bot\\-list \\- List bots\n")) << page;
  EXPECT_TRUE(contains(page, ".SH SYNOPSIS\n\\fBapp bot list\\fR [flags]\n")) << page;
  // Own flags with type and default; a duration default as help prints it.
  EXPECT_TRUE(contains(page, ".TP\n\\fB\\-\\-timeout\\fR \\fIduration\\fR\nhow long to wait\n.br\n"
                             "Type: duration; default: 5m0s.\n"))
      << page;
  EXPECT_TRUE(contains(page, ".TP\n\\fB\\-w\\fR, \\fB\\-\\-wide\\fR\nshow more columns\n.br\nType: bool; default: false.\n"))
      << page;
  // The global flags on every page, the hidden alias nowhere.
  EXPECT_TRUE(contains(page, ".SH GLOBAL OPTIONS\n")) << page;
  EXPECT_TRUE(contains(page, "\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIstring\\fR\noutput format\n.br\n"
                             "Type: string; default: \"json\".\n"))
      << page;
  // The whole page is searched, so a mention in a description would fail as well.
  EXPECT_FALSE(contains(page, "profile")) << page;
  EXPECT_TRUE(contains(page, ".SH EXAMPLES\n.EX\n  app bot list \\-o table\n.EE\n")) << page;
  EXPECT_TRUE(contains(page, ".SH ALIASES\n\\fBapp bot list\\fR may also be called as \\fBapp bot ls\\fR.\n")) << page;
  EXPECT_TRUE(page.ends_with(".SH SEE ALSO\n.BR app\\-bot (1)\n")) << page;
}

TEST_F(CommandPage, GroupPageLinksParentAndShownChildren) {
  const std::string page = commandPage(at({"bot"}), kInfo);
  EXPECT_TRUE(contains(page, ".SH SYNOPSIS\n\\fBapp bot\\fR [command]\n")) << page;
  // The comma after the parent shows that more links follow; the leaf page above ends its only
  // link without one.
  EXPECT_TRUE(contains(page, ".SH SEE ALSO\n.BR app (1),\n")) << page;
  EXPECT_TRUE(contains(page, ".BR app\\-bot\\-list (1)")) << page;

  const std::string rootPage = commandPage(*root_, kInfo, {.description = "More.\n", .sections = {{"FILES", "x\n"}}});
  EXPECT_FALSE(contains(rootPage, "app\\-secret")) << rootPage;
  EXPECT_FALSE(contains(rootPage, "app\\-help")) << rootPage;
  EXPECT_TRUE(contains(rootPage, ".PP\nMore.\n")) << rootPage;
  // A missing FILES section fails too, because npos is the largest size_t.
  EXPECT_LT(rootPage.find(".SH FILES\nx\n"), rootPage.find(".SH SEE ALSO")) << rootPage;
}

TEST_F(CommandPage, ALocalFlagShadowsTheGlobalOneOnItsPage) {
  const std::string page = commandPage(at({"auth", "set-context"}), kInfo);
  const size_t global = page.find(".SH GLOBAL OPTIONS");
  ASSERT_NE(global, std::string::npos) << page;
  EXPECT_LT(page.find("\\-\\-base\\-url"), global) << page;
  // This search starts at the global heading, so the command's own flag above it does not count.
  EXPECT_EQ(page.find("\\-\\-base\\-url", global), std::string::npos) << page;
}

// The folder the build wrote holds a page for every command kelvo shows in
// help, found here by the framework's own rule, and no other.
TEST(GeneratedPages, EveryShownCommandOfKelvoHasItsPage) {
  cli::Command root = cmd::newRootCmd();
  cli::prepareTree(root);
  std::vector<std::string> want;
  // The lambda receives itself as self because it cannot name itself in its own body. A child that
  // is not available is skipped together with everything below it.
  auto walk = [&](auto& self, cli::Command& c) -> void {
    std::string name = c.commandPath();
    std::replace(name.begin(), name.end(), ' ', '-');
    want.push_back(name + ".1");
    for (auto& child : c.children) {
      if (cli::isAvailableCommand(*child)) self(self, *child);
    }
  };
  walk(walk, root);
  std::sort(want.begin(), want.end());

  std::vector<std::string> have;
  for (const auto& entry : std::filesystem::directory_iterator(KELVO_MAN_DIR)) {
    if (entry.path().extension() == ".1") have.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified and the walk is depth first, so both lists are sorted before
  // they are compared.
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
  // Guards against a tree that lost its commands, which could still match an equally short folder.
  EXPECT_GT(want.size(), 50u);
}

}  // namespace
}  // namespace kelvo::man
