// `-o table` against kelvo-sim: the whole text each list and listing prints,
// column padding included. Installs take 300 s of the simulator's clock, so
// phases change only when a test moves the clock; the values the simulator
// makes up (times, backup and addon names) come from the same command's JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"

namespace {

using kelvo::testing::expectFailure;
using kelvo::testing::ProcResult;
using json = nlohmann::json;

class TableOutput : public kelvo::testing::KelvoSimTest {
 protected:
  TableOutput() : KelvoSimTest({"--provision-time", "300s", "--delete-time", "300s"}) {}

  ProcResult kelvo(std::vector<std::string> args) { return kelvoAs(token_, std::move(args)); }

  // What a command prints, which must succeed.
  std::string printed(std::vector<std::string> args) {
    auto r = kelvo(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  json printedJSON(std::vector<std::string> args) {
    args.insert(args.end(), {"-o", "json"});
    return json::parse(printed(std::move(args)));
  }

  void createBot(const std::string& name) { printed({"bot", "create", "--name", name}); }

  // A procedure kelvo has no command for yet, called directly in the JSON
  // form of the protocol; returns the response message.
  json call(const std::string& procedure, const json& request) {
    auto r = sim_.request("POST", "/kelvo.v1.KelvoService/" + procedure, request.dump(),
                          {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, 200) << procedure << ": " << r.body;
    return r.status == 200 ? json::parse(r.body) : json::object();
  }
  std::string createAddon(const std::string& source) {
    return call("CreateAddon", {{"version", 1}, {"sourceRef", source}})["addon"]["meta"]["name"].get<std::string>();
  }

  // Every transition under way completes.
  void finishInstalls() { ASSERT_EQ(sim_.control("POST", "clock/advance", R"({"seconds":300})").status, 200); }

  // The next answer of `path` is a successful, empty message.
  void answerEmpty(const std::string& path) {
    json f = {{"path", path}, {"http", {{"status", 200}, {"body", ""}, {"content_type", "application/proto"}}}};
    ASSERT_EQ(sim_.control("POST", "faults", f.dump()).status, 200);
  }

  std::string token_ = sim_.issueToken();
};

TEST_F(TableOutput, BotListAlignsEveryColumnInAnyLetterCaseOfTheFormat) {
  createBot("alpha");
  createBot("bravo-long-name");
  finishInstalls();
  call("UpdateBot", {{"version", 1}, {"name", "alpha"}, {"learningMode", true}});
  call("UpdateBot", {{"version", 1}, {"name", "bravo-long-name"}, {"egressOpenUntil", "2999-01-01T00:00:00Z"}});
  createBot("c");

  const std::string want =
      "NAME              NAMESPACE         CHART      PHASE     LIFECYCLE      DASHBOARD     FIREWALL        SERVICE URL\n"
      "alpha             alpha             openclaw   Running   running        Reachable     Autodiscovery   "
      "https://alpha.bots.kelvo.local\n"
      "bravo-long-name   bravo-long-name   openclaw   Running   running        Reachable     Bypass          "
      "https://bravo-long-name.bots.kelvo.local\n"
      "c                 c                 openclaw   Pending   provisioning   Unreachable   Active          "
      "https://c.bots.kelvo.local\n";
  EXPECT_EQ(printed({"bot", "list", "-o", "table"}), want);
  EXPECT_EQ(printed({"-o", "TEXT", "bot", "list"}), want);
  EXPECT_EQ(printed({"bot", "list", "--output", "Table"}), want);
}

TEST_F(TableOutput, BotStatusListsFieldAndValue) {
  createBot("Alpha Bot");
  finishInstalls();
  std::string git = createAddon("git-proxy");
  std::string mcp = createAddon("mcpproxy");
  json addons = json::array({{{"name", git}, {"superuser", true}}, {{"name", mcp}}});
  call("UpdateBot", {{"version", 1}, {"name", "alpha-bot"}, {"addons", addons}});

  // Found by its display name, as users type it.
  EXPECT_EQ(printed({"bot", "status", "Alpha Bot", "-o", "table"}),
            "FIELD             VALUE\n"
            "Name              alpha-bot\n"
            "Namespace         alpha-bot\n"
            "Display Name      Alpha Bot\n"
            "Chart             openclaw (2.3.1)\n"
            "Phase             Running\n"
            "Lifecycle State   running\n"
            "Dashboard         Reachable\n"
            "Firewall          Active\n"
            "Helm Phase        Ready (reason: InstallSucceeded)\n"
            "Service URL       https://alpha-bot.bots.kelvo.local\n"
            "Addons            " + git + " (superuser), " + mcp + "\n");
}

TEST_F(TableOutput, BotEventsShowWhenEachWasLastSeen) {
  createBot("alpha");
  finishInstalls();
  json events = printedJSON({"bot", "events", "alpha"})["events"];
  ASSERT_EQ(events.size(), 5u) << events.dump();
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e["lastTime"].get<std::string>());
  // The events lie whole seconds apart, so their times have one length and
  // every time cell is followed by exactly the column gap.
  for (const auto& t : seen) ASSERT_EQ(t.size(), seen[0].size()) << events.dump();

  std::string headerGap(seen[0].size() - 6, ' ');
  EXPECT_EQ(printed({"bot", "events", "alpha", "-o", "table"}),
            "TYPE     REASON             LAST SEEN" + headerGap + "SOURCE              MESSAGE\n" +
                "Normal   Created            " + seen[0] + "   kelvo-platform      Bot requested by dev@kelvo.local\n" +
                "Normal   Scheduled          " + seen[1] + "   default-scheduler   Successfully assigned alpha/alpha-0 to node-1\n" +
                "Normal   Pulled             " + seen[2] + "   kubelet             Container image for openclaw 2.3.1 pulled\n" +
                "Normal   Started            " + seen[3] + "   kubelet             Started container bot\n" +
                "Normal   InstallSucceeded   " + seen[4] + "   helm-controller     Helm install succeeded\n");
}

TEST_F(TableOutput, BackupListShowsBotAndAddonBackups) {
  createBot("alpha");
  std::string addon = createAddon("git-proxy");
  finishInstalls();
  printed({"backup", "create", "--namespace", "alpha"});
  finishInstalls();
  printed({"backup", "create", "--namespace", addon});

  json backups = printedJSON({"backup", "list"})["backups"];
  ASSERT_EQ(backups.size(), 2u) << backups.dump();
  std::string botBackup = backups[0]["meta"]["name"], addonBackup = backups[1]["meta"]["name"];
  std::string completed = backups[0]["completionTimestamp"];
  // Names are the namespace and the fourteen digits of the creation time.
  ASSERT_EQ(botBackup.size(), 20u) << botBackup;
  ASSERT_EQ(addonBackup.size(), 30u) << addonBackup;
  ASSERT_EQ(addon.size(), 15u) << addon;

  // An empty cell is padded like any other; only the last cell of a line is not.
  std::string timeGap(completed.size() - 12, ' ');
  EXPECT_EQ(printed({"backup", "list", "-o", "table"}),
            "NAME                             NAMESPACE         PHASE        COMPLETION TIME" + timeGap + "ADDON ID\n" +
                botBackup + "             alpha             Completed    " + completed + "   \n" +
                addonBackup + "   " + addon + "   InProgress   " + std::string(completed.size() + 3, ' ') + addon +
                "\n");
}

TEST_F(TableOutput, AdminUsersList) {
  auto r = kelvoAs(sim_.issueToken("admin@kelvo.local"), {"admin", "users", "list", "-o", "table"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NUMBER   UUID                                   EMAIL                 STATE      ACTIVE\n"
            "u1       0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0001   admin@kelvo.local     active     true\n"
            "u2       0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0002   dev@kelvo.local       active     true\n"
            "u3       0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0003   invited@kelvo.local   invited    false\n"
            "u4       0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0004   former@kelvo.local    disabled   false\n");
}

TEST_F(TableOutput, EmptyAnswersPrintOneLineWithoutHeader) {
  EXPECT_EQ(printed({"bot", "list", "-o", "table"}), "No bots found.\n");
  EXPECT_EQ(printed({"backup", "list", "-o", "table"}), "No backups found.\n");

  // The simulator always has events and users: empty answers are planned.
  answerEmpty("/kelvo.v1.KelvoService/ListBotEvents");
  EXPECT_EQ(printed({"bot", "events", "any", "-o", "table"}), "No events found.\n");
  answerEmpty("/kelvo.v1.AdminService/ListUsers");
  auto users = kelvoAs(sim_.issueToken("admin@kelvo.local"), {"admin", "users", "list", "-o", "table"});
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_EQ(users.out, "No users found.\n");

  // A missing bot is the service's not_found error; only an answer without
  // a bot prints the placeholder line.
  expectFailure(kelvo({"bot", "status", "ghost", "-o", "table"}), "not_found: bot \"ghost\" not found\n");
  answerEmpty("/kelvo.v1.KelvoService/GetBot");
  EXPECT_EQ(printed({"bot", "status", "ghost", "-o", "table"}), "Bot not found.\n");
}

}  // namespace
