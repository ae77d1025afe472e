// The command rows: every binding of the real command tree names a request
// field of a fitting type, and the checks catch the slips a row can make.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/command_row.h"
#include "cmd/parse_kv.h"
#include "cmd/root.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// Walks the tree depth first and runs the check of each command that has one. The count lets the
// caller notice a tree in which the checks were never attached, which would otherwise pass without
// testing anything.
void checkTree(const cli::Command& c, int& checked) {
  if (c.checkDeclaration) {
    ++checked;
    auto r = c.checkDeclaration();
    EXPECT_TRUE(r.has_value()) << c.commandPath() << ": " << r.error().what();
  }
  for (const auto& child : c.children) checkTree(*child, checked);
}

TEST(CommandRows, EveryBindingOfTheTreeFitsTheSchema) {
  cli::Command root = newRootCmd();
  root.relink();
  int checked = 0;
  checkTree(root, checked);
  // The bot, backup, admin and account rows at least.
  EXPECT_GE(checked, 15);
}

// Runs the same check as the tree test on small hand-made rows. Accepted rows stand beside the
// refused ones, so a check that refused everything would fail too.
TEST(CommandRows, ChecksCatchBindingSlips) {
  auto updateBot = procedure<&v1::KelvoServiceClient::UpdateBot>();
  auto createAddon = procedure<&v1::KelvoServiceClient::CreateAddon>();
  // The later cases compare the argument rule with the positional fields. One field fits exact(1),
  // but exact(2) lets in an argument with no place to go, and max(1) over two fields can never
  // fill the second. An empty field name holds the place of an argument that the hooks take, so
  // exact(1) with {""} passes where exact(1) with no entry fails. any() without fields is accepted
  // because the arguments are ignored.
  struct Case {
    const char* why;
    CommandRow row;
    bool ok;
  } cases[] = {
      {"text flag into a text field", {.use = "a", .procedure = updateBot, .flags = {flagString("x", "", "").to("display_name")}}, true},
      {"misspelt field", {.use = "a", .procedure = updateBot, .flags = {flagString("x", "", "").to("displayname")}}, false},
      {"bool flag into a text field", {.use = "a", .procedure = updateBot, .flags = {flagBool("x", false, "").to("name")}}, false},
      {"text flag into a number", {.use = "a", .procedure = updateBot, .flags = {flagString("x", "", "").to("version")}}, false},
      {"argument into a misspelt field", {.use = "a", .procedure = updateBot, .positional = {"nam"}}, false},
      {"path through a text field", {.use = "a", .procedure = updateBot, .flags = {flagString("x", "", "").to("name.x")}}, false},
      {"key=value list into a text map", {.use = "a", .procedure = createAddon, .flags = {flagStrings("p", "").keyValues().to("parameters")}}, true},
      {"key=value list into a text field", {.use = "a", .procedure = createAddon, .flags = {flagStrings("p", "").keyValues().to("source_ref")}}, false},
      {"sent-when-given needs a field with presence", {.use = "a", .procedure = updateBot, .flags = {flagString("x", "", "").to("display_name").whenGiven()}}, false},
      {"idempotency key field", {.use = "a", .procedure = createAddon, .idempotencyKeyField = "idempotency_key"}, true},
      {"misspelt idempotency key field", {.use = "a", .procedure = createAddon, .idempotencyKeyField = "idempotency"}, false},
      {"no procedure", {.use = "a"}, false},
      {"rule restating the fields", {.use = "a", .args = cli::Args::exact(1), .procedure = updateBot, .positional = {"name"}}, true},
      {"rule taking more arguments than fields", {.use = "a", .args = cli::Args::exact(2), .procedure = updateBot, .positional = {"name"}}, false},
      {"rule taking fewer arguments than fields", {.use = "a", .args = cli::Args::max(1), .procedure = updateBot, .positional = {"name", "display_name"}}, false},
      {"unbounded rule over fixed fields", {.use = "a", .args = cli::Args::min(1), .procedure = updateBot, .positional = {"name"}}, false},
      {"any arguments, ignored, without fields", {.use = "a", .args = cli::Args::any(), .procedure = updateBot}, true},
      {"an argument left to the hooks", {.use = "a", .args = cli::Args::exact(1), .procedure = updateBot, .positional = {""}}, true},
      {"an optional argument left to the hooks", {.use = "a", .args = cli::Args::max(1), .procedure = updateBot, .positional = {""}}, true},
      {"an argument no field or hook takes", {.use = "a", .args = cli::Args::exact(1), .procedure = updateBot}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Only acceptance is compared, not the message, so rewording an error doesn't break this
    // table.
    EXPECT_EQ(checkRowBindings(c.row).has_value(), c.ok);
  }
}

// With no rule of its own, a row gets one from its positional fields. Two plain fields mean
// exactly two arguments, and no fields mean none. A last field ending in "..." gathers the rest
// and needs at least one, so "addon_name" with "tool_names..." takes two or more.
TEST(CommandRows, WithoutARuleTakeExactlyTheirFields) {
  auto readiness = procedure<&v1::KelvoServiceClient::CheckMCPProxyReadiness>();
  auto review = procedure<&v1::KelvoServiceClient::ReviewMCPProxyTools>();
  struct Case {
    const char* why;
    CommandRow row;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"one per field", {.use = "a", .procedure = readiness, .positional = {"addon_name", "bot_id"}}, {"x", "y"}, ""},
      {"one short", {.use = "a", .procedure = readiness, .positional = {"addon_name", "bot_id"}}, {"x"},
       "accepts 2 arg(s), received 1"},
      {"one over", {.use = "a", .procedure = readiness, .positional = {"addon_name", "bot_id"}}, {"x", "y", "z"},
       "accepts 2 arg(s), received 3"},
      {"none without fields", {.use = "a", .procedure = readiness}, {"x"}, "accepts 0 arg(s), received 1"},
      {"a gathering field takes many", {.use = "a", .procedure = review, .positional = {"addon_name", "tool_names..."}},
       {"x", "t1", "t2"}, ""},
      {"a gathering field takes at least one", {.use = "a", .procedure = review, .positional = {"addon_name", "tool_names..."}},
       {"x"}, "requires at least 2 arg(s), only received 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The bindings are checked first, so that a misspelt field in the table isn't mistaken for a
    // wrong argument count.
    EXPECT_TRUE(checkRowBindings(c.row).has_value());
    cli::Command cmd = rowCmd(c.row, CommandEnv{});
    // Calls the argument rule directly; the command itself is not run, which is why an empty
    // CommandEnv is enough.
    auto r = cmd.args(cmd, c.args);
    EXPECT_EQ(r ? "" : r.error().text(), c.err);
  }
}

// Nothing is refused or trimmed here: an entry without "=" is dropped silently, "=v" is kept under
// an empty key, and spaces stay on both sides. "b=x=y" splits at the first sign into b and "x=y".
// A comma doesn't separate entries, so "c=a,b" is one value.
TEST(ParseKV, SplitsAtTheFirstEqualsAndKeepsTheLastOfAKey) {
  using KV = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> in;
    KV want;
  } cases[] = {
      {{}, {}},
      {{"a=1", "b=x=y"}, {{"a", "1"}, {"b", "x=y"}}},
      {{"a=1", "a=2"}, {{"a", "2"}}},
      {{"noequals", "=v"}, {{"", "v"}}},
      {{" k = v ", "c=a,b"}, {{" k ", " v "}, {"c", "a,b"}}},
      {{"e="}, {{"e", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseKV(c.in), c.want);
}

}  // namespace
}  // namespace kelvo::cmd
