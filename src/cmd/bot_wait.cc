/*
 * Polls one bot until it meets a condition, the time runs out or the context ends. waitForBot
 * fixes its deadline and normalises the condition once, then repeats a cycle of deadline check,
 * query, status line, decision and pause. The predicates rely on that normalisation, since they
 * compare the condition word exactly and fold case only in what the service reported.
 */
#include "cmd/bot_wait.h"

#include <limits>

#include <fmt/format.h>

#include "core/env.h"
#include "core/quote.h"
#include "core/strings_fold.h"
#include "core/text.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// now + d, held at the ends of the clock's range rather than wrapping.
Clock::time_point deadlineAfter(Clock::time_point now, Duration d) {
  auto left = Clock::time_point::max() - now;
  // Compared before adding, because now + d could overflow the clock's signed count and land in
  // the past. A d that reaches the end of the range gives the maximum time point, which the clock
  // never exceeds, so such a wait has no timeout.
  if (d > Duration::zero() && d >= std::chrono::duration_cast<Duration>(left)) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

}  // namespace

Result<Duration> botPollInterval() {
  const std::string value = getEnv(kBotPollVariable);
  if (value.empty()) return kBotPollInterval;
  auto d = parseDuration(value);
  if (!d) return fail(Error::wrap(fmt::format("invalid {}", kBotPollVariable), std::move(d.error())));
  // Both ends are allowed: 1ms and 1h pass, while 0s is refused, as it would make the wait query
  // without a pause.
  if (*d < std::chrono::milliseconds(1) || *d > std::chrono::hours(1))
    return failf("invalid {}: {} is not between 1ms and 1h", kBotPollVariable, goQuote(value));
  return *d;
}

std::string botWaitStatus(const std::string& name, const std::string& condition, const v1::Bot* bot) {
  std::string line = "Waiting for bot " + goQuote(name) + " to reach " + condition + ": ";
  if (!bot) return line + "not found";
  // A field the service left empty reads "unknown", so the line never shows a blank value.
  std::string phase = bot->phase().empty() ? "unknown" : bot->phase();
  std::string state = bot->lifecycle_state().empty() ? "unknown" : bot->lifecycle_state();
  return line + "phase " + phase + ", state " + state;
}

bool botIsReady(const v1::Bot* bot) {
  if (!bot) return false;
  if (!equalFold(bot->lifecycle_state(), "running")) return false;
  if (!equalFold(bot->phase(), "running") && !equalFold(bot->phase(), "ready")) return false;
  // Health can only veto. State "Running" with phase "Ready" is ready when no health is reported,
  // but not when the health phase is "failed".
  if (!bot->has_helm_release_health()) return true;
  const std::string& health = bot->helm_release_health().phase();
  return equalFold(health, "ready") || equalFold(health, "notapplicable");
}

bool botMeetsCondition(const v1::Bot& bot, const std::string& condition) {
  // Handled ahead of the general match below, which would accept a phase of "ready" even while the
  // lifecycle state is not "running".
  if (condition == "ready") return botIsReady(&bot);
  if (condition == "running" || condition == "stopped") return equalFold(bot.lifecycle_state(), condition);
  return equalFold(bot.phase(), condition) || equalFold(bot.lifecycle_state(), condition);
}

std::string normalizeBotCondition(const std::string& condition) {
  // Only the ASCII words ready, running and stopped are compared exactly;
  // the rest match by folding anyway, so ASCII lower case is enough.
  std::string c = asciiLower(trimSpace(condition));
  return c.empty() ? "ready" : c;
}

Result<std::optional<v1::Bot>> waitForBot(const Context& ctx, const v1::KelvoServiceClient& kelvo,
                                          const std::string& name, const std::string& ns,
                                          const std::string& condition, Duration timeout, Duration pollInterval,
                                          output::ProgressLine* progress) {
  const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
  const std::string cond = normalizeBotCondition(condition);

  v1::GetBotRequest req;
  req.set_version(1);
  req.set_name(name);
  req.set_namespace_(ns);

  for (;;) {
    // Checked before each query, the first included, so a negative timeout fails without
    // contacting the service.
    if (Clock::now() > deadline)
      return failf("timeout ({}) reached waiting for bot {} to reach {}", formatDuration(timeout), goQuote(name), cond);

    auto resp = kelvo.GetBot(ctx, req);
    // A response that succeeds but carries no bot is not NotFound: it does not satisfy "deleted",
    // and for other conditions the wait simply goes on.
    bool notFound = !resp && resp.error().code() == Code::NotFound;
    if (progress) progress->update(botWaitStatus(name, cond, resp && resp->has_bot() ? &resp->bot() : nullptr));
    if (cond == "deleted") {
      // Anything but NotFound means the bot is still there, or may be.
      if (notFound) return std::optional<v1::Bot>();
    } else if (!resp) {
      // NotFound falls through to the pause, as the bot may still appear; any other error is final
      // here.
      if (!notFound) return std::unexpected(std::move(resp).error());
    } else if (resp->has_bot() && botMeetsCondition(resp->bot(), cond)) {
      return std::optional<v1::Bot>(resp->bot());
    }

    // The pause ends with the context's own error ("context deadline
    // exceeded"), not as a failed call would read.
    TRY_VOID(ctx.sleep(pollInterval));
  }
}

}  // namespace kelvo::cmd
