// `kelvo addon mcpproxy` against kelvo-sim, as one story: an upstream
// created and then changed by presence alone, its tools found and reviewed,
// secrets put from standard input and from a protected file, a profile
// limited to one tool, a token created and rotated (the old value refused),
// the profile on a bot, its effective access and two readiness checks; no
// secret is ever shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "addon_story.h"

namespace {

using json = nlohmann::json;
using kelvo::testing::expectFailure;

class MCPProxy : public kelvo::testing::AddonStory {
 protected:
  // Asks the simulator directly instead of going through kelvo, so the answer does not depend on
  // the client under test. An answer without "valid" counts as not accepted.
  bool tokenAccepted(const std::string& addon, const std::string& value) {
    auto r = sim_.control("POST", "mcpproxy/tokens/check", json({{"addon", addon}, {"token", value}}).dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).value("valid", false);
  }
};

TEST_F(MCPProxy, UpstreamsToolsSecretsProfilesTokensAndAccess) {
  const std::string addon = createAddon("mcpproxy");
  createBot("b1");
  auto mcp = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), {"addon", "mcpproxy"});
    return rest;
  };

  // The header refers to the secret "api", which is stored only further down: an upstream may be
  // created before the secret it names.
  ok(mcp({"upstream", "create", addon, "docs", "--protocol", "streamable-http", "--url", "https://mcp.example/mcp",
          "--header", "Authorization=Bearer ${secret:api}"}));
  // The whole object is compared, so the empty strings for flags that were not given must be
  // there, and the header's value must be recorded as redacted.
  EXPECT_EQ(requests("CreateMCPProxyUpstream").back()["upstream"],
            json::parse(R"({"name":"docs","protocol":"streamable-http","url":"https://mcp.example/mcp","command":"",
                            "working_directory":"","enabled":true,"trust_mode":"",
                            "headers":{"Authorization":"<redacted>"}})"))
      << "every optional field present on create";

  // False is also the default of a boolean, so this shows that the flag's presence, not its value,
  // decides whether the field is sent.
  ok(mcp({"upstream", "update", addon, "docs", "--enabled=false"}));
  EXPECT_EQ(requests("UpdateMCPProxyUpstream").back()["upstream"], json::parse(R"({"name":"docs","enabled":false})"))
      << "only the named field present";
  // "novalue" has no equals sign, so it cannot be split into a name and a value.
  EXPECT_EQ(refused(mcp({"upstream", "update", addon, "docs", "--header", "novalue"})),
            "invalid --header \"novalue\": use NAME=VALUE\n");

  // Secrets: from standard input and from a mode-0600 file; never an empty one.
  EXPECT_EQ(refused(mcp({"secret", "put", addon, "api", "--value-file", "-"}), "\n"),
            "MCPProxy secret must not be empty\n");
  ok(mcp({"secret", "put", addon, "api", "--value-file", "-"}), "sk-mcp-stdin-0001\n");
  ok(mcp({"secret", "put", addon, "other", "--value-file", secretFile("other", "sk-mcp-file-0002\n")}));
  json secrets = ok(mcp({"secret", "list", addon}));
  EXPECT_EQ(secrets["secrets"].size(), 2u) << secrets;

  // Undoes the --enabled=false above before the upstream is asked for its tools.
  ok(mcp({"upstream", "enable", addon, "docs"}));
  ok(mcp({"upstream", "refresh", addon, "docs"}));
  json tools = ok(mcp({"tool", "list", addon, "docs"}));
  // Stops the test on an empty list, because the first element is read further down.
  ASSERT_FALSE(tools["tools"].empty()) << tools;
  ok(mcp({"tool", "approve", addon, "docs", "search", "fetch"}));
  ok(mcp({"tool", "block", addon, "docs", "delete"}));
  // The approval was sent before the block, so it is the first recorded review; back() would give
  // the block.
  EXPECT_EQ(requests("ReviewMCPProxyTools").front(),
            json::parse(R"({"addon_name":")" + addon +
                        R"(","upstream_name":"docs","action":"approve","tool_names":["search","fetch"]})"));

  // Here a tool is written UPSTREAM=TOOL; the access check below writes it UPSTREAM:TOOL@HASH.
  ok(mcp({"profile", "create", addon, "limited", "--upstream", "docs", "--tool", "docs=search"}));
  json created = ok(mcp({"token", "create", addon, "ci", "--upstream", "docs", "--permission", "read"}));
  const std::string first = created.value("tokenValue", "");
  ASSERT_FALSE(first.empty()) << created;
  // No expiry was given on the command line, so kelvo itself sends "never".
  EXPECT_EQ(requests("CreateMCPProxyToken").back()["expires_in"], "never");
  json rotated = ok(mcp({"token", "rotate", addon, "ci"}));
  const std::string second = rotated.value("tokenValue", "");
  // Both values are checked, because refusing the old one alone would also pass if rotation had
  // broken the token altogether.
  EXPECT_FALSE(tokenAccepted(addon, first)) << "the old value is refused after rotation";
  EXPECT_TRUE(tokenAccepted(addon, second));
  // An empty second value would fail here too, since an empty string is found at position 0.
  EXPECT_EQ(ok(mcp({"token", "get", addon, "ci"})).dump().find(second), std::string::npos) << "value shown once";

  json assigned = ok(mcp({"assign", addon, "limited", "b1"}));
  EXPECT_EQ(assigned["botId"], "b1") << assigned;
  // The assignment gave the bot this one profile, and the array must hold nothing else.
  json effective = ok(mcp({"access", "effective", addon, "b1"}));
  EXPECT_EQ(effective["profileNames"], json::array({"limited"})) << effective;

  // Starts from the first tool's hash and replaces it with that of "search" once found. The list
  // was read before the tools were reviewed, so the ready verdict below also shows that approval
  // leaves the hash as it was.
  std::string hash = tools["tools"][0].value("hash", "");
  for (const auto& t : tools["tools"])
    if (t["name"] == "search") hash = t["hash"];
  json ready = ok(mcp({"access", "check", addon, "b1", "--tool", "docs:search@" + hash}));
  EXPECT_EQ(ready["verdict"], "ready") << ready;
  // The same bot and tool with another hash: only the pin differs, so the mismatch must come from
  // it. A verdict of not_ready is still a successful command.
  json wrongPin = ok(mcp({"access", "check", addon, "b1", "--tool", "docs:search@sha256:00"}));
  EXPECT_EQ(wrongPin["verdict"], "not_ready") << wrongPin;
  EXPECT_EQ(wrongPin["tools"][0]["status"], "mismatch");

  // The token values are passed apart from the secrets because create and rotate do print them,
  // once each.
  expectNeverShown({"sk-mcp-stdin-0001", "sk-mcp-file-0002"}, {first, second});
}

// The addon, bot and upstream names are made up and nothing is created first, so an answer about
// the arguments can only come from checks kelvo makes by itself.
TEST_F(MCPProxy, LocalChecksComeBeforeAnySignIn) {
  // No token and no configuration: the local checks still answer first.
  auto r = runKelvo({"addon", "mcpproxy", "access", "check", "a", "b"}, homeEnv());
  expectFailure(r, "at least one --tool is required\n");
  // "a=" names an upstream but leaves the tool empty, which is refused just like a missing equals
  // sign would be in a header.
  r = runKelvo({"addon", "mcpproxy", "profile", "create", "a", "p", "--tool", "a="}, homeEnv());
  expectFailure(r, "invalid --tool \"a=\": use UPSTREAM=TOOL\n");
  // The addon and the upstream take two arguments, so at least one tool name must follow.
  r = runKelvo({"addon", "mcpproxy", "tool", "approve", "a", "u"}, homeEnv());
  expectFailure(r, "requires at least 3 arg(s), only received 2\n");
}

}  // namespace
