// `kelvo bot` against kelvo-sim, run as a user would: a token from the
// simulator in KELVO_TOKEN, its address in KELVO_BASE_URL, and the requests
// read back from the simulator's journal. Installs and deletions take ten minutes
// of the simulator's clock, which the tests move on once a waiting command
// has seen the bot before the change, so a wait takes one more poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::expectFailure;
using kelvo::testing::kelvoBin;
using kelvo::testing::ProcResult;
using kelvo::testing::runProcess;
using json = nlohmann::json;

class BotCmd : public kelvo::testing::KelvoSimTest {
 protected:
  // A bot stays Pending, or Terminating, until the test moves the clock.
  BotCmd() : KelvoSimTest({"--provision-time", "10m", "--delete-time", "10m"}) {}

  ProcResult kelvo(std::vector<std::string> args) { return kelvoAs(token_, std::move(args)); }

  // ASSERT_EQ returns from this helper only, so after a failed create the calling test still runs
  // on.
  void create(const std::string& name) {
    auto r = kelvo({"bot", "create", "--name", name});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs a command that polls GetBot; once it has polled `polls` times, the
  // install or deletion in progress ends.
  ProcResult finishedAfterPolls(std::vector<std::string> args, size_t polls) {
    // The journal keeps requests from earlier commands, so the wait is for a count relative to
    // this one. With 3 polls already recorded and `polls` at 1, it waits for the fourth.
    size_t before = requests("GetBot").size();
    // The command runs in the background while the test watches the journal. Moving the clock
    // before the first poll was seen could let the command find the change already finished, and
    // the polling would go untested.
    auto cmd = startKelvoAs(token_, std::move(args));
    awaitRequests("GetBot", before + polls);
    advanceClock(10min);
    return cmd->finish();
  }

  std::string token_ = sim_.issueToken();
};

TEST_F(BotCmd, SingleCallCommandsSendVersionNameAndNamespace) {
  auto created = kelvo({"bot", "create", "--name", "Alpha", "extra"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(json::parse(created.out), json::object()) << "the CreateBotResponse has no fields";

  auto status = kelvo({"bot", "status", "alpha"});
  ASSERT_EQ(status.status, 0) << status.err;
  // The bot was created as "Alpha" and is reported as "alpha". The CreateBot request checked below
  // still carries the capital, so the name is not lowercased before it is sent.
  EXPECT_EQ(json::parse(status.out)["bot"]["meta"]["name"], "alpha");

  auto events = kelvo({"bot", "events", "alpha", "--namespace", "alpha"});
  ASSERT_EQ(events.status, 0) << events.err;
  EXPECT_TRUE(json::parse(events.out)["events"].is_array());

  auto list = kelvo({"bot", "list", "ignored"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(json::parse(list.out)["bots"].size(), 1u);

  // The service refuses an upgrade while the bot is installing: its error, unchanged.
  expectFailure(kelvo({"bot", "upgrade", "alpha", "--namespace", "alpha"}),
                "failed_precondition: bot \"alpha\" is Pending; try again when it is Running\n");
  // Unlike the upgrade just refused, a deletion is accepted while the bot is still Pending.
  auto deleted = kelvo({"bot", "delete", "alpha", "--namespace", "alpha"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;

  // No flag named a chart, yet the request carries one: the command fills it in.
  EXPECT_EQ(requests("CreateBot"), std::vector<json>{json::parse(R"({"version":1,"name":"Alpha","chart":"openclaw"})")});
  EXPECT_EQ(requests("GetBot"), std::vector<json>{json::parse(R"({"version":1,"name":"alpha"})")});
  EXPECT_EQ(requests("ListBotEvents"),
            std::vector<json>{json::parse(R"({"version":1,"name":"alpha","namespace":"alpha"})")});
  EXPECT_EQ(requests("ListBots"), std::vector<json>{json::parse(R"({"version":1})")});
  // The refused upgrade is in the journal too, which shows that the refusal came from the service
  // and not from the command's own checks.
  EXPECT_EQ(requests("UpgradeBot"),
            std::vector<json>{json::parse(R"({"version":1,"name":"alpha","namespace":"alpha"})")});
  EXPECT_EQ(requests("DeleteBot"),
            std::vector<json>{json::parse(R"({"version":1,"name":"alpha","namespace":"alpha"})")});
}

TEST_F(BotCmd, ParserRejectsBeforeAnyRequest) {
  expectFailure(kelvo({"bot", "delete", "alpha"}), "required flag(s) \"namespace\" not set\n");
  expectFailure(kelvo({"bot", "upgrade", "alpha"}), "required flag(s) \"namespace\" not set\n");
  expectFailure(kelvo({"bot", "delete", "--namespace", "a"}), "accepts 1 arg(s), received 0\n");
  expectFailure(kelvo({"bot", "wait", "a", "b"}), "accepts 1 arg(s), received 2\n");
  expectFailure(kelvo({"bot", "status"}), "accepts 1 arg(s), received 0\n");
  expectFailure(kelvo({"bot", "wait", "a", "--timeout", "5"}),
                "invalid argument \"5\" for \"--timeout\" flag: time: missing unit in duration \"5\"\n");
  // Counts entries of any kind, so a stray call to some other method would fail this as well.
  EXPECT_EQ(json::parse(sim_.control("GET", "journal").body)["entries"].size(), 0u);

  auto help = kelvo({"bot"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Manage bots"), std::string::npos) << help.out;
}

TEST_F(BotCmd, CreateWaitWithoutNameWaitsForTheBotListedLast) {
  // A second bot in the listing makes a wrong pick visible: waiting for the first entry would
  // return "first".
  create("first");
  auto r = finishedAfterPolls({"bot", "create", "--wait", "--timeout", "30s", "-o", "json"}, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  json bot = json::parse(r.out);
  std::string name = bot["meta"]["name"];
  EXPECT_NE(name, "first");
  EXPECT_EQ(bot["lifecycleState"], "running");
  EXPECT_EQ(bot["phase"], "Running");

  json listed = json::parse(kelvo({"bot", "list"}).out)["bots"];
  ASSERT_EQ(listed.size(), 2u);
  // The new bot is the second of two entries, so the name the command settled on is the last one
  // listed.
  EXPECT_EQ(listed[1]["meta"]["name"], name);

  // The earlier create("first") also left a CreateBot entry, hence back(). The request has no name
  // field, as none was given.
  EXPECT_EQ(requests("CreateBot").back(), json::parse(R"({"version":1,"chart":"openclaw"})"));
  auto polls = requests("GetBot");
  // At least one poll comes before the clock moves, and one more is needed to see the bot running.
  ASSERT_GE(polls.size(), 2u);
  // Checking each poll also shows that "first" was not queried along the way.
  for (const auto& p : polls) EXPECT_EQ(p, json({{"version", 1}, {"name", name}})) << "empty namespace";
}

TEST_F(BotCmd, WaitForRunningThenDeleted) {
  create("w");
  // The target state is matched without regard to case or surrounding spaces.
  auto running = finishedAfterPolls({"bot", "wait", "w", "--for", " RUNNING ", "--timeout", "30s"}, 1);
  ASSERT_EQ(running.status, 0) << running.err;
  EXPECT_EQ(json::parse(running.out)["lifecycleState"], "running");

  ASSERT_EQ(kelvo({"bot", "delete", "w", "--namespace", "w"}).status, 0);
  // Taken before the wait starts, because the wait for running has already left GetBot entries in
  // the journal.
  size_t before = requests("GetBot").size();
  auto gone = finishedAfterPolls({"bot", "wait", "w", "--namespace", "w", "--for", "deleted", "-o", "table"}, 1);
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, "Bot \"w\" deleted.\n");
  EXPECT_GE(requests("GetBot").size() - before, 2u) << "the first poll still finds the bot terminating";

  before = requests("GetBot").size();
  // A bot that does not exist already satisfies "deleted", so the single poll counted below is
  // enough. The tab in the name is printed as the two characters \t, which keeps the message on
  // one line.
  auto never = kelvo({"bot", "wait", "never\tthere", "--for", "Deleted"});
  ASSERT_EQ(never.status, 0) << never.err;
  EXPECT_EQ(never.out, "Bot \"never\\tthere\" deleted.\n");
  EXPECT_EQ(requests("GetBot").size() - before, 1u);
}

TEST_F(BotCmd, WaitKeepsPollingThroughNotFound) {
  create("late");
  // The install is over before the wait begins, so the injected not_found answers are what the
  // command has to get past.
  advanceClock(10min);
  fault("GetBot", "not_found", "bot \"late\" not found", 2);
  auto r = kelvo({"bot", "wait", "late", "--timeout", "30s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["meta"]["name"], "late");
  // Two injected answers plus the one that finds the bot make three.
  EXPECT_GE(requests("GetBot").size(), 3u);
}

TEST_F(BotCmd, WaitEndsOnPermissionErrorAndOnTimeout) {
  // The fault is spent on the first wait. If it lasted, the wait for "steady" below would end with
  // permission_denied instead of a timeout.
  fault("GetBot", "permission_denied", "not yours");
  expectFailure(kelvo({"bot", "wait", "x"}), "permission_denied: not yours\n");
  EXPECT_EQ(requests("GetBot").size(), 1u);

  // A negative timeout puts the deadline in the past at the start, so the GetBot count stays at 1.
  // Without --for, the message names "ready" as the target.
  expectFailure(kelvo({"bot", "wait", "x", "--timeout", "-1s"}),
                "timeout (-1s) reached waiting for bot \"x\" to reach ready\n");
  EXPECT_EQ(requests("GetBot").size(), 1u) << "no query once the deadline has passed";

  create("steady");
  // The clock is not moved, so the bot stays Pending and cannot reach the requested state. The
  // message gives that state in lower case.
  auto r = kelvo({"bot", "wait", "steady", "--for", "Failed", "--timeout", "300ms"});
  expectFailure(r, "timeout (300ms) reached waiting for bot \"steady\" to reach failed\n");
  // The count runs over the whole test: 1 from the first wait on "x", 0 from the second, so 3
  // means at least two polls for "steady".
  EXPECT_GE(requests("GetBot").size(), 3u) << "at least two polls before the 300 ms ran out";
}

// Records with every field, many of them: the answer comes gzip-compressed
// and is printed one record at a time, as JSON and as a table.
TEST_F(BotCmd, AListingOfFullRecordsPrintsEveryRecord) {
  // The listing below runs with token_ and expects all 300 bots, so they must be seeded for an
  // email whose bots that token can see.
  ASSERT_EQ(sim_.control("POST", "bots/seed", R"({"count":300,"rich":true,"email":"dev@kelvo.local"})").status, 200);
  auto listed = kelvo({"bot", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json bots = json::parse(listed.out)["bots"];
  ASSERT_EQ(bots.size(), 300u);
  EXPECT_EQ(bots[299]["meta"]["name"], "seed-300");
  // These values mix non-ASCII text, quotes, a tab, a backslash and a bell character, so they come
  // back equal only if the printed JSON escapes them correctly.
  EXPECT_EQ(bots[0]["meta"]["displayName"], "Support bot \u2116" "1 \u2014 \"night shift\"");
  EXPECT_EQ(bots[0]["addonStatuses"]["mcpproxy"], "Degraded: upstream \"search\" timed out\tretrying");
  EXPECT_EQ(bots[0]["allowedCidrs"][0]["description"], "cluster\\network\a");

  auto table = kelvo({"bot", "list", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  // One header line and 300 rows make 301. A raw line break inside a cell would raise the count.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 301);
  EXPECT_TRUE(table.out.starts_with("NAME ")) << table.out.substr(0, 200);
  // The leading line break and trailing space tie the match to a complete name in the first
  // column.
  EXPECT_NE(table.out.find("\nseed-300 "), std::string::npos);

  // Standard output that takes nothing: one line and status 1, in JSON as
  // in a table.
  for (const char* format : {"json", "table"}) {
    // The shell takes kelvoBin() as $0 and the format as $1, which avoids quoting either into the
    // script. With exec, kelvo replaces the shell, so the status is its own. Writes to /dev/full
    // fail with "no space left on device".
    auto full = runProcess({.argv = {"/bin/sh", "-c", "exec \"$0\" bot list -o \"$1\" >/dev/full", kelvoBin(), format},
                            .env = simEnv(token_)});
    expectFailure(full, "write /dev/stdout: no space left on device\n");
  }
}

}  // namespace
