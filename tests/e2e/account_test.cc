// `kelvo account` against kelvo-sim: what reaches the service and what the
// user sees, including the network-usage placeholder when accounting is out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"

namespace {

using kelvo::testing::ProcResult;
using json = nlohmann::json;

// Runs the account commands against a simulator that provisions without delay, so a bot created in
// a test has its workload listed by the next command. Each test gets its own fixture and with it a
// fresh journal, which lets the tests count requests exactly.
class Account : public kelvo::testing::KelvoSimTest {
 protected:
  Account() : KelvoSimTest({"--provision-time", "0s"}) {}

  ProcResult kelvo(std::vector<std::string> args, const std::string& token) { return kelvoAs(token, std::move(args)); }
  // Runs as the fixture's default user; tests about scopes pass their own token to the other
  // overload.
  ProcResult kelvo(std::vector<std::string> args) { return kelvo(std::move(args), user_); }

  // The base class is built before this member, so the simulator is already there to issue the
  // token.
  std::string user_ = sim_.issueToken();
};

TEST_F(Account, QuotaAndWorkloads) {
  auto quota = kelvo({"account", "quota"});
  ASSERT_EQ(quota.status, 0) << quota.err;
  // The limit has to arrive as a JSON string: value() with a string default throws on a number.
  EXPECT_EQ(json::parse(quota.out).value("maxBots", ""), "3");

  auto table = kelvo({"account", "quota", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Allocation budget EUR-micros/week: "), std::string::npos) << table.out;

  // Gives the account a workload, without which the list below would be empty.
  ASSERT_EQ(kelvo({"bot", "create", "--name", "w1"}).status, 0);
  auto all = kelvo({"account", "workloads"});
  ASSERT_EQ(all.status, 0) << all.err;
  json workloads = json::parse(all.out)["workloads"];
  ASSERT_FALSE(workloads.empty()) << all.out;
  const std::string ns = workloads[0].value("namespace", "");
  const std::string uid = workloads[0].value("workloadUid", "");

  // The same argument may be either a namespace or a UID, and both have to lead to the same
  // workload.
  for (const std::string& key : {ns, uid}) {
    auto one = kelvo({"account", "workloads", key});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(json::parse(one.out).value("workloadUid", ""), uid);
  }
  auto missing = kelvo({"account", "workloads", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "workload namespace or UID \"nope\" not found\n");
  auto tooMany = kelvo({"account", "workloads", "a", "b"});
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_NE(tooMany.err.find("accepts at most 1 arg(s), received 2"), std::string::npos) << tooMany.err;
}

TEST_F(Account, SetLimitsSendsMicrosAndIdempotencyKeys) {
  // Two tokens for the same address: the first has the default scopes, the second an explicit list
  // that is too short for changing limits.
  const std::string withScope = sim_.issueToken("dev@kelvo.local");
  const std::string withoutScope = kelvo::testing::jsonString(
      sim_.control("POST", "tokens/issue", R"({"email":"dev@kelvo.local","scopes":["openid","offline_access"]})").body,
      "access_token");

  auto first = kelvo({"account", "set-limits", "--allocation-weekly-eur", "12.5", "--traffic-weekly-eur", "0"}, withScope);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(kelvo({"account", "set-limits", "--allocation-weekly-eur", "2.01", "--traffic-weekly-eur", "1"}, withScope)
                .status,
            0);
  // Two separate runs with the same explicit key, to show that it is passed on unchanged each
  // time.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kelvo({"--idempotency-key", "k-1", "account", "set-limits", "--allocation-weekly-eur", "3",
                     "--traffic-weekly-eur", "1"},
                    withScope)
                  .status,
              0);
  }

  auto sent = requests("UpdateAccountBudget");
  ASSERT_EQ(sent.size(), 4u);
  // dump() keeps the quotes, so this also proves that the amount travels as a string: 12.5 EUR
  // times 1000000 is "12500000".
  EXPECT_EQ(sent[0].value("allocation_weekly_budget_eur_micros", json()).dump(), R"("12500000")");
  // A limit of zero is left out of the request instead of being sent as "0".
  EXPECT_FALSE(sent[0].contains("network_weekly_budget_eur_micros"));
  // The fraction of a micro is cut off, not rounded: 2.01 has no exact binary form, and its
  // product with 1000000 falls just below 2010000.
  EXPECT_EQ(sent[1].value("allocation_weekly_budget_eur_micros", json()).dump(), R"("2009999")");
  // Without the flag every run makes up a key of its own.
  EXPECT_NE(sent[0].value("idempotency_key", ""), sent[1].value("idempotency_key", ""));
  EXPECT_EQ(sent[0].value("idempotency_key", "").size(), 36u);
  EXPECT_EQ(sent[2].value("idempotency_key", ""), "k-1");
  EXPECT_EQ(sent[3].value("idempotency_key", ""), "k-1");

  // Refusals before anything is sent.
  auto negative = kelvo({"account", "set-limits", "--allocation-weekly-eur", "-0.01", "--traffic-weekly-eur", "0"});
  EXPECT_EQ(negative.status, 1);
  EXPECT_EQ(negative.err, "weekly EUR values cannot be negative\n");
  // The bound is 2^63 micros written in EUR. 1e300 is finite but far beyond it, while nan and inf
  // are not finite at all.
  for (const char* amount : {"nan", "inf", "1e300"}) {
    auto unsendable = kelvo({"account", "set-limits", "--allocation-weekly-eur", amount, "--traffic-weekly-eur", "0"});
    EXPECT_EQ(unsendable.status, 1) << amount;
    EXPECT_EQ(unsendable.err, "weekly EUR values must be finite and below 9223372036854.775808\n") << amount;
  }
  auto missing = kelvo({"account", "set-limits", "--allocation-weekly-eur", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "required flag(s) \"traffic-weekly-eur\" not set\n");
  // Still the four requests from above, so none of the refused commands reached the service.
  EXPECT_EQ(requests("UpdateAccountBudget").size(), 4u);

  // Without the purchase scope the service refuses.
  auto refused = kelvo({"account", "set-limits", "--allocation-weekly-eur", "1", "--traffic-weekly-eur", "1"}, withoutScope);
  EXPECT_EQ(refused.status, 1);
  // rfind from position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(refused.err.rfind("permission_denied: ", 0), 0u) << refused.err;
}

TEST_F(Account, NetworkUsageRangeAndPlaceholder) {
  // The end carries a +01:00 offset, so it is 10:00:00.5 in UTC, half a second after the start.
  // The request must hold both times in UTC with the fraction kept.
  auto ok = kelvo({"account", "network-usage", "--start", "2026-11-01T10:00:00Z", "--end", "2026-11-01T11:00:00.5+01:00"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto sent = requests("GetNetworkUsage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"start_time":"2026-11-01T10:00:00Z","end_time":"2026-11-01T10:00:00.5Z"})"));

  // Accounting out: a placeholder, exit 0, in each format. The call's own
  // 5-second limit ends in the same placeholder (NetworkFaults, against a
  // server that never answers).
  const std::string placeholder =
      "{\n  \"measurementBoundary\": \"Pod traffic\",\n  \"status\": \"NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE\"\n}\n";
  // The fault covers two calls: the JSON and the text run below use it up, and the third run gets
  // a real answer with no measurement in it.
  fault("GetNetworkUsage", "unavailable", "accounting down", 2);
  auto down = kelvo({"account", "network-usage"});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, placeholder);
  auto downText = kelvo({"account", "network-usage", "-o", "text"});
  EXPECT_EQ(downText.status, 0) << downText.err;
  EXPECT_EQ(downText.out, "Network usage: N/A (temporarily unavailable)\n");
  auto text = kelvo({"account", "network-usage", "-o", "text"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "Network usage: N/A (no measurement available)\n");

  // A refusal is not an outage, so it must surface as an error and not as the placeholder.
  fault("GetNetworkUsage", "permission_denied", "no");
  auto denied = kelvo({"account", "network-usage"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "permission_denied: no\n");

  auto bad = kelvo({"account", "network-usage", "--end", "2026-12-01T00:00:00Z"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "--end must be after --start and within 31 days\n");
  // One good call, two during the outage, one after it and one denied make five; the bad range was
  // refused before sending.
  EXPECT_EQ(requests("GetNetworkUsage").size(), 5u);
}

}  // namespace
