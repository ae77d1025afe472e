// The bot wait rules, driven by a scripted GetBot so that the polling, the
// NotFound handling and the deadline can be checked without a server. Poll
// intervals are milliseconds here; no test asserts a timing.

#include "cmd/bot_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/unary_caller.h"
#include "support/env_guard.h"

namespace kelvo::cmd {
namespace {

using namespace std::chrono_literals;
namespace v1 = kelvo::v1;

// Leaving out health keeps the release health unset, which the readiness rules treat differently
// from a health that is set with an empty phase.
v1::Bot bot(std::string phase, std::string lifecycle, std::optional<std::string> health = std::nullopt) {
  v1::Bot b;
  b.mutable_meta()->set_name("b");
  b.set_phase(std::move(phase));
  b.set_lifecycle_state(std::move(lifecycle));
  // The mutable accessor creates the submessage even when the text is empty; the "present but
  // empty" case depends on that.
  if (health) b.mutable_helm_release_health()->set_phase(*health);
  return b;
}

// Readiness takes three things together: a running lifecycle, a phase of Running or Ready, and a
// release health that is either absent or one of Ready and NotApplicable. Letter case doesn't
// count. An empty health phase is not the same as no health and keeps the bot unready.
TEST(BotIsReady, NeedsLifecyclePhaseAndReleaseHealth) {
  struct Case {
    const char* why;
    std::optional<v1::Bot> bot;
    bool want;
  };
  const Case cases[] = {
      {"missing bot", std::nullopt, false},
      {"running, no health", bot("Running", "running"), true},
      {"capital Ready, mixed-case NotApplicable", bot("Ready", "Running", "NotApplicable"), true},
      {"health ready in capitals", bot("running", "RUNNING", "READY"), true},
      {"health present but empty", bot("Running", "running", ""), false},
      {"health failed", bot("Running", "running", "Failed"), false},
      {"phase pending", bot("Pending", "running"), false},
      {"lifecycle provisioning", bot("Running", "provisioning"), false},
  };
  // A null pointer stands for the missing bot. The other pointers lead into the table, which
  // outlives the calls.
  for (const auto& c : cases) EXPECT_EQ(botIsReady(c.bot ? &*c.bot : nullptr), c.want) << c.why;
}

// Normalising trims white space, lowers the case and turns a blank condition into "ready".
// botMeetsCondition is then given words already in that form.
TEST(BotCondition, WordsAndNormalisation) {
  EXPECT_EQ(normalizeBotCondition("  Running\t"), "running");
  EXPECT_EQ(normalizeBotCondition(""), "ready");
  EXPECT_EQ(normalizeBotCondition(" \n "), "ready");
  EXPECT_EQ(normalizeBotCondition("DELETED"), "deleted");

  struct Case {
    const char* why;
    v1::Bot bot;
    std::string cond;
    bool want;
  };
  // "running" and "stopped" look at the lifecycle alone, so a failed release still counts as
  // running. "ready" applies the full readiness test, and a free word may match either the phase
  // or the lifecycle, as "failed" does in both places here.
  const Case cases[] = {
      {"running needs only the lifecycle", bot("Pending", "RUNNING", "Failed"), "running", true},
      {"running ignores the phase", bot("Running", "provisioning"), "running", false},
      {"stopped by lifecycle", bot("Running", "Stopped"), "stopped", true},
      {"stopped not by phase", bot("Stopped", "running"), "stopped", false},
      {"free word by phase", bot("Failed", "error"), "failed", true},
      {"free word by lifecycle", bot("Running", "FAILED"), "failed", true},
      {"free word matches neither", bot("Running", "running"), "failed", false},
      {"ready uses the readiness test", bot("Ready", "running", "Pending"), "ready", false},
  };
  for (const auto& c : cases) EXPECT_EQ(botMeetsCondition(c.bot, c.cond), c.want) << c.why;
}

// One scripted answer: a GetBot response or an error.
using Answer = std::variant<v1::GetBotResponse, Error>;

Answer found(v1::Bot b) {
  v1::GetBotResponse r;
  *r.mutable_bot() = std::move(b);
  return r;
}
// A call that succeeds but carries no bot, as opposed to a NotFound error; the wait has to handle
// both.
Answer empty() { return v1::GetBotResponse(); }
Answer err(Code code) { return Error::connect(code, "scripted"); }

// Answers GetBot from a script; the last answer repeats once the script is
// used up. Records every request.
class ScriptedCaller : public UnaryCaller {
 public:
  explicit ScriptedCaller(std::vector<Answer> script) : script_(std::move(script)) {}

  // The context is ignored, so an ended context never fails a query here. Whatever the tests see
  // of a deadline or a cancellation comes from waitForBot itself.
  Result<void> call(const Context&, std::string_view service, std::string_view method,
                    const google::protobuf::Message& req, google::protobuf::Message* resp) override {
    EXPECT_EQ(service, "kelvo.v1.KelvoService");
    EXPECT_EQ(method, "GetBot");
    // The cast relies on the method checked above, since GetBot's request type is GetBotRequest. A
    // copy is kept because the message belongs to the client.
    requests.push_back(static_cast<const v1::GetBotRequest&>(req));
    // The request is recorded first, so the first call has size 1 and reads index 0. With two
    // answers the third call gives min(3, 2) - 1 = 1, the last one again. The script needs at
    // least one answer, or the subtraction would wrap around.
    const Answer& a = script_[std::min(requests.size(), script_.size()) - 1];
    if (auto* e = std::get_if<Error>(&a)) return std::unexpected(*e);
    resp->CopyFrom(std::get<v1::GetBotResponse>(a));
    return {};
  }

  std::vector<v1::GetBotRequest> requests;

 private:
  std::vector<Answer> script_;
};

// The result has three outcomes: an error, success with a bot, and success without one, which is
// how a wait for deletion ends.
struct Waited {
  Result<std::optional<v1::Bot>> result;
  std::vector<v1::GetBotRequest> requests;
};

// Runs one wait with a 1ms poll, for bot "b" in "ns-1". The 10s default only bounds a test that
// goes wrong; the scripts that use it end after a few queries.
Waited wait(std::vector<Answer> script, std::string cond, Duration timeout = 10s,
            Context ctx = Context::background()) {
  // The test keeps its own share of the caller, so the recorded requests can still be read once
  // the wait is over.
  auto caller = std::make_shared<ScriptedCaller>(std::move(script));
  v1::KelvoServiceClient kelvo(caller);
  auto r = waitForBot(ctx, kelvo, "b", "ns-1", cond, timeout, 1ms);
  return {std::move(r), caller->requests};
}

TEST(WaitForBot, EndsWhenTheConditionHolds) {
  struct Case {
    const char* why;
    std::vector<Answer> script;
    std::string cond;
    size_t queries;
  };
  // Conditions go in raw, such as " Ready " and "FAILED", because waitForBot has to normalise them
  // itself. The query count shows that the wait stops at the first answer that fits: three answers
  // for the first case, three queries.
  const Case cases[] = {
      {"ready after not found and pending",
       {err(Code::NotFound), found(bot("Pending", "provisioning")), found(bot("Running", "running", "Ready"))},
       "ready", 3},
      {"a response without a bot keeps polling", {empty(), found(bot("Running", "running"))}, " Ready ", 2},
      {"running as soon as the lifecycle says so", {found(bot("Pending", "Running"))}, "running", 1},
      {"a free word by phase", {found(bot("Running", "running")), found(bot("Failed", "error"))}, "FAILED", 2},
      {"empty condition means ready", {found(bot("Pending", "running")), found(bot("ready", "running"))}, "", 2},
  };
  for (const auto& c : cases) {
    auto w = wait(c.script, c.cond);
    ASSERT_TRUE(w.result.has_value()) << c.why << ": " << w.result.error().text();
    // The outer check rules out an error, this one an ending without a bot.
    ASSERT_TRUE(w.result->has_value()) << c.why;
    EXPECT_EQ((*w.result)->meta().name(), "b") << c.why;
    EXPECT_EQ(w.requests.size(), c.queries) << c.why;
  }
}

TEST(WaitForBot, SendsVersionNameAndNamespace) {
  auto w = wait({found(bot("Running", "running"))}, "ready");
  ASSERT_EQ(w.requests.size(), 1u);
  EXPECT_EQ(w.requests[0].version(), 1);
  EXPECT_EQ(w.requests[0].name(), "b");
  EXPECT_EQ(w.requests[0].namespace_(), "ns-1");
}

// For "deleted" the NotFound is the goal, and the result then holds no bot. A bot still present, a
// refused permission and an unavailable service all just lead to the next query, hence four
// queries for four answers.
TEST(WaitForBot, DeletedWaitsForNotFoundAndIgnoresOtherFailures) {
  auto w = wait({found(bot("Terminating", "deleting")), err(Code::PermissionDenied), err(Code::Unavailable),
                 err(Code::NotFound)},
                "Deleted");
  ASSERT_TRUE(w.result.has_value()) << w.result.error().text();
  EXPECT_FALSE(w.result->has_value());
  EXPECT_EQ(w.requests.size(), 4u);

  auto gone = wait({err(Code::NotFound)}, "deleted");
  ASSERT_TRUE(gone.result.has_value());
  EXPECT_FALSE(gone.result->has_value());
  EXPECT_EQ(gone.requests.size(), 1u);
}

// The second answer would satisfy the condition, so a wait that retried would succeed with two
// requests instead of failing with one. The service's code and text must come through unchanged.
TEST(WaitForBot, AnyFailureButNotFoundEndsTheWaitAtOnce) {
  for (Code code : {Code::PermissionDenied, Code::Unauthenticated, Code::Internal}) {
    auto w = wait({err(code), found(bot("Running", "running"))}, "ready");
    ASSERT_FALSE(w.result.has_value());
    EXPECT_EQ(w.result.error().code(), code);
    EXPECT_EQ(w.result.error().text(), codeName(code) + ": scripted");
    EXPECT_EQ(w.requests.size(), 1u);
  }
}

TEST(WaitForBot, TimeoutMessageAndNoQueryPastTheDeadline) {
  // A negative timeout has run out before the first query, so nothing is sent although the
  // scripted bot is ready. The message shows the normalised condition, "ready" for " READY".
  auto negative = wait({found(bot("Running", "running"))}, " READY", -1s);
  ASSERT_FALSE(negative.result.has_value());
  EXPECT_EQ(negative.result.error().text(), R"(timeout (-1s) reached waiting for bot "b" to reach ready)");
  EXPECT_TRUE(negative.requests.empty());

  auto never = wait({found(bot("Pending", "provisioning"))}, "running", 30ms);
  ASSERT_FALSE(never.result.has_value());
  EXPECT_EQ(never.result.error().text(), R"(timeout (30ms) reached waiting for bot "b" to reach running)");
  EXPECT_FALSE(never.requests.empty());
  // The timeout is a local error and carries no service code, so callers can tell it from a failed
  // query.
  EXPECT_FALSE(never.result.error().code().has_value());

  // Repeated NotFound answers count as "not yet", so the wait ends with the timeout message and
  // not with the last NotFound.
  auto missing = wait({err(Code::NotFound)}, "ready", 20ms);
  ASSERT_FALSE(missing.result.has_value());
  EXPECT_EQ(missing.result.error().text(), R"(timeout (20ms) reached waiting for bot "b" to reach ready)");
}

TEST(WaitForBot, EndingContextStopsThePause) {
  // The wait's own timeout is an hour, so only the context can end it. Its error text is passed on
  // in place of the timeout message.
  auto ctx = Context::background().withTimeout(20ms);
  auto w = wait({err(Code::NotFound)}, "ready", 1h, ctx);
  ASSERT_FALSE(w.result.has_value());
  EXPECT_EQ(w.result.error().text(), "context deadline exceeded");

  auto canceled = Context::background().withCancel();
  canceled.cancel();
  auto c = wait({found(bot("Pending", "provisioning"))}, "ready", 1h, canceled);
  ASSERT_FALSE(c.result.has_value());
  EXPECT_EQ(c.result.error().text(), "context canceled");
  EXPECT_EQ(c.requests.size(), 1u) << "the query goes out; the pause sees the end";
}

TEST(BotPollInterval, TwoSecondsUnlessTheVariableSaysOtherwise) {
  kelvo::testing::EnvGuard env({kBotPollVariable});
  auto unset = botPollInterval();
  ASSERT_TRUE(unset) << unset.error().text();
  EXPECT_EQ(*unset, 2s);

  // An empty value counts as unset. Both bounds are included: 1ms and 1h pass, while 999us and 61m
  // fall just outside. "2" fails earlier, in the duration parser, so its message carries the
  // parser's text instead of the range.
  const struct {
    std::string value;
    std::optional<Duration> want;  // nullopt: the error
    std::string err;
  } cases[] = {
      {"", 2s, ""},
      {"50ms", 50ms, ""},
      {"1ms", 1ms, ""},
      {"1h", 1h, ""},
      {"2", std::nullopt, R"(invalid KELVO_BOT_POLL_INTERVAL: time: missing unit in duration "2")"},
      {"999us", std::nullopt, R"(invalid KELVO_BOT_POLL_INTERVAL: "999us" is not between 1ms and 1h)"},
      {"61m", std::nullopt, R"(invalid KELVO_BOT_POLL_INTERVAL: "61m" is not between 1ms and 1h)"},
      {"-1s", std::nullopt, R"(invalid KELVO_BOT_POLL_INTERVAL: "-1s" is not between 1ms and 1h)"},
  };
  for (const auto& c : cases) {
    env.set(kBotPollVariable, c.value);
    auto got = botPollInterval();
    if (c.want) {
      ASSERT_TRUE(got) << c.value << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().text(), c.err) << c.value;
    }
  }
}

}  // namespace
}  // namespace kelvo::cmd
