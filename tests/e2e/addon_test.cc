// `kelvo addon` against kelvo-sim: the sources and their exact lookup, the
// life of an addon from create to delete with the requests read back from the
// simulator's journal, the tables, and a command run in an addon's shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"
#include "support/sim_journal.h"

namespace {

using kelvo::testing::expectFailure;
using kelvo::testing::ProcResult;
using json = nlohmann::json;

// Drives the addon commands as one signed-in user. The tests check both what is printed and which
// requests the simulator recorded, because several flags are merged or dropped before sending and
// the output alone would not show it.
class AddonCmd : public kelvo::testing::KelvoSimTest {
 protected:
  // Addons are Running at once, so upgrades are accepted straight away.
  AddonCmd() : KelvoSimTest({"--provision-time", "0s"}) {}

  // Hands over the arguments without the program name.
  ProcResult kelvo(std::vector<std::string> args) { return kelvoAs(token_, std::move(args)); }

  // Creates an addon from `source` and returns the name the service chose.
  std::string create(std::vector<std::string> args) {
    // Callers pass only what follows "addon create", that is the source and its flags.
    args.insert(args.begin(), {"addon", "create"});
    auto r = kelvo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The service picks the name, so later commands have to use this one; output that is not the
    // expected JSON throws and fails the test.
    return json::parse(r.out)["addon"]["meta"]["name"];
  }

  std::string token_ = sim_.issueToken();
};

TEST_F(AddonCmd, SourcesAreListedAndDescribedByTheirExactName) {
  // The surplus argument is accepted and has no effect.
  auto list = kelvo({"addon", "source", "list", "ignored"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(json::parse(list.out)["sources"][1]["name"], "mcpproxy");

  auto described = kelvo({"addon", "source", "describe", "mcpproxy"});
  ASSERT_EQ(described.status, 0) << described.err;
  json source = json::parse(described.out);
  EXPECT_EQ(source["name"], "mcpproxy");
  EXPECT_EQ(source["displayName"], "MCPProxy");

  // "MCPProxy" is the display name of an existing source, so this shows that neither display names
  // nor other letter case match.
  expectFailure(kelvo({"addon", "source", "describe", "MCPProxy"}), "addon source \"MCPProxy\" not found\n");
  // The name is printed in quoted form, with its own quote escaped.
  expectFailure(kelvo({"addon", "source", "describe", "a\"b"}), "addon source \"a\\\"b\" not found\n");
  // One list command and three describes, two of them failed, make four identical requests:
  // describe fetches the whole list and looks for the name itself.
  EXPECT_EQ(requests("ListAddonSources"), std::vector<json>(4, json{{"version", 1}}));

  auto table = kelvo({"addon", "source", "describe", "ssh-jumphost", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')), "FIELD                     VALUE");
  // A blank line parts the two tables, and the empty resource type is padded so that the later
  // columns stay aligned.
  EXPECT_NE(table.out.find("\n\nPARAMETER         TYPE      RESOURCE TYPE   REQUIRED   DEFAULT   DESCRIPTION\n"
                           "ingressAuthType   enum                      false      sso       "),
            std::string::npos)
      << table.out;
}

TEST_F(AddonCmd, CreateUpdateUpgradeDelete) {
  // For a repeated key the last value wins, and a parameter without an equals sign is dropped
  // without an error. Only defaultHost=git.example.com is left to send.
  std::string bare = create({"git-proxy", "--param", "defaultHost=gitlab.com", "--param", "noequals", "--param",
                             "defaultHost=git.example.com"});
  // Without parameters the request has no "parameters" key at all, not an empty object.
  std::string other = create({"mcpproxy"});
  EXPECT_EQ(requests("CreateAddon"),
            (std::vector<json>{
                {{"version", 1}, {"source_ref", "git-proxy"}, {"parameters", {{"defaultHost", "git.example.com"}}}},
                {{"version", 1}, {"source_ref", "mcpproxy"}},
            }));

  // --auth-type sets the same parameter as ingressAuthType and wins over it, so "basic" is sent
  // and not "sso". A parameter is split at its first equals sign, which leaves "a=b" as the value
  // of defaultHost.
  auto updated = kelvo({"addon", "update", bare, "--param", "ingressAuthType=sso", "--param", "defaultHost=a=b",
                        "--auth-type", "basic", "--display-name", "Proxy"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  ASSERT_EQ(kelvo({"addon", "update", other, "--firewall-bypass"}).status, 0);
  // Run after the bypass was switched on for the same addon, to show what a later update without
  // that flag sends.
  ASSERT_EQ(kelvo({"addon", "update", other, "--display-name", "Tools"}).status, 0);
  EXPECT_EQ(requests("UpdateAddon"),
            (std::vector<json>{
                {{"version", 1},
                 {"name", bare},
                 {"display_name", "Proxy"},
                 {"parameters", {{"ingressAuthType", "basic"}, {"defaultHost", "a=b"}}}},
                {{"version", 1}, {"name", other}, {"firewall_bypass", true}},
                // Without the flag an update asks for no bypass.
                {{"version", 1}, {"name", other}, {"display_name", "Tools"}},
            }));

  auto table = kelvo({"addon", "list", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("NAME ", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("SOURCE      PHASE     VERSION   INGRESS\n"), std::string::npos) << table.out;
  // Columns are as wide as their longest cell plus three spaces; git-proxy is the longest source
  // here, so three spaces follow it.
  EXPECT_NE(table.out.find(bare + "   Proxy          git-proxy   Running"), std::string::npos) << table.out;

  ASSERT_EQ(kelvo({"addon", "upgrade", bare}).status, 0);
  EXPECT_EQ(requests("UpgradeAddon"), (std::vector<json>{{{"version", 1}, {"name", bare}}}));
  ASSERT_EQ(kelvo({"addon", "delete", other}).status, 0);
  EXPECT_EQ(requests("DeleteAddon"), (std::vector<json>{{{"version", 1}, {"name", other}}}));

  // The service's refusal keeps its error code in front, unlike the describe failures, which kelvo
  // words itself.
  expectFailure(kelvo({"addon", "create", "no-such-source"}), "not_found: addon source \"no-such-source\" not found\n");
  expectFailure(kelvo({"addon", "update"}), "accepts 1 arg(s), received 0\n");
}

TEST_F(AddonCmd, ShellRunsInTheAddonNamedByTheTerminalRequest) {
  std::string name = create({"ssh-jumphost"});
  // Everything after "--" is the command for the addon's shell and is not read as kelvo's own
  // flags.
  auto r = kelvo({"addon", "shell", name, "--", "echo", "hi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hi\n");

  std::vector<json> queries;
  // The shell session is journalled as an entry of kind "terminal" with its query, so the
  // requests() helper used elsewhere is not the way to find it.
  for (const auto& e : kelvo::testing::journalEntries(sim_))
    if (e.value("kind", "") == "terminal") queries.push_back(e.value("query", json::object()));
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].value("addon", ""), name);
  // The addon's name doubles as its namespace.
  EXPECT_EQ(queries[0].value("namespace", ""), name) << queries[0];
}

}  // namespace
