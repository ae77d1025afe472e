// The parsers of the MCPProxy commands' repeatable flags.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"

namespace kelvo::cmd {
namespace {

// " A =x= y " splits at its first "=": the name is trimmed to A, the value "x= y " keeps its
// spaces, and it replaces the earlier 1. An empty value is allowed, a blank name is not. The
// second argument only supplies the flag's name for the error.
TEST(ParseMCPProxyKeyValues, TrimsTheNameKeepsTheValueLastWins) {
  using KV = std::map<std::string, std::string>;
  EXPECT_EQ(*parseMCPProxyKeyValues({"A=1", " A =x= y ", "B=", "C=secret:ref"}, "header"),
            (KV{{"A", "x= y "}, {"B", ""}, {"C", "secret:ref"}}));
  EXPECT_TRUE(parseMCPProxyKeyValues({}, "env")->empty());
  for (const char* bad : {"noequals", "=v", "  =v"}) {
    EXPECT_EQ(parseMCPProxyKeyValues({"ok=1", bad}, "env").error().text(),
              "invalid --env \"" + std::string(bad) + "\": use NAME=VALUE");
  }
}

// Here both sides are trimmed and neither may be blank. Selections for one upstream gather in the
// order given, and a repeated tool is kept, so "a" ends with x, y, x.
TEST(ParseMCPProxyToolSelections, GroupsByUpstreamInOrder) {
  auto r = parseMCPProxyToolSelections({"a=x", " a = y ", "b=z", "a=x"});
  ASSERT_TRUE(r.has_value()) << r.error().what();
  std::map<std::string, std::vector<std::string>> got;
  for (const auto& [upstream, sel] : *r) got[upstream].assign(sel.tool_names().begin(), sel.tool_names().end());
  EXPECT_EQ(got, (std::map<std::string, std::vector<std::string>>{{"a", {"x", "y", "x"}}, {"b", {"z"}}}));
  EXPECT_TRUE(parseMCPProxyToolSelections({})->empty());
  for (const char* bad : {"a=", "=x", "a", " = "}) {
    EXPECT_EQ(parseMCPProxyToolSelections({bad}).error().text(),
              "invalid --tool \"" + std::string(bad) + "\": use UPSTREAM=TOOL");
  }
}

// "v@h@2" gives v with the pin "h@2". A missing pin and an empty one come out alike, as "w" and
// "t@" show, but the identifier must not be blank. Repeats are kept.
TEST(ParseMCPProxyRequiredTools, IdentifierAndPinSplitAtTheFirstAt) {
  auto r = parseMCPProxyRequiredTools({"t@", " u @ h1 ", "v@h@2", "w", "w"});
  ASSERT_TRUE(r.has_value()) << r.error().what();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& t : *r) got.emplace_back(t.id(), t.pin_hash());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"t", ""}, {"u", "h1"}, {"v", "h@2"}, {"w", ""}, {"w", ""}}));
  for (const char* bad : {"@h", " ", ""}) {
    EXPECT_EQ(parseMCPProxyRequiredTools({bad}).error().text(),
              "invalid --tool \"" + std::string(bad) + "\": use TOOL_ID or TOOL_ID@PIN_HASH");
  }
}

}  // namespace
}  // namespace kelvo::cmd
