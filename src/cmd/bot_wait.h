#pragma once
// Waiting for a bot to reach a condition by polling GetBot: used by
// `bot wait` and `bot create --wait`. The service reports states in varying
// letter case, so every comparison ignores case (Go's simple case folding).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "kelvo/v1/api.client.h"
#include "kelvo/v1/api.pb.h"
#include "output/progress.h"

namespace kelvo::cmd {

// The pause between two GetBot queries.
inline constexpr Duration kBotPollInterval = std::chrono::seconds(2);
// Shortens (or lengthens) that pause, as a Go duration from 1ms to 1h, so the
// end-to-end tests of a wait need not spend seconds on it.
inline constexpr const char* kBotPollVariable = "KELVO_BOT_POLL_INTERVAL";

// The pause the commands wait between queries: kBotPollInterval, or the
// variable's value ("invalid KELVO_BOT_POLL_INTERVAL: ..." when it is not a
// duration in that range).
Result<Duration> botPollInterval();

// Whether the bot is ready: lifecycle state "running", phase "running" or
// "ready", and no Helm release health or one whose phase is "ready" or
// "notapplicable". A missing bot (null) is not ready.
bool botIsReady(const kelvo::v1::Bot* bot);

// Whether `bot` meets the normalised condition other than "deleted": "ready"
// (botIsReady), "running" and "stopped" (the lifecycle state), or any other
// word matched against the phase or the lifecycle state.
bool botMeetsCondition(const kelvo::v1::Bot& bot, const std::string& condition);

// The condition as the wait understands it: trimmed, lower case, and "ready"
// when nothing is left.
std::string normalizeBotCondition(const std::string& condition);

// Polls GetBot (version 1, name, namespace) every `pollInterval` until the
// bot meets `condition` and returns it, or, for "deleted", until the bot is
// not found and returns nullopt. A NotFound answer keeps the wait going for
// other conditions (the bot may not exist yet); any other failure ends it at
// once, except while waiting for "deleted". Past `timeout` no further query
// is made and the wait fails with "timeout (%s) reached waiting for bot %q to
// reach %s"; when `ctx` ends during a pause, its error is returned.
// `progress` shows what each answer said.
Result<std::optional<kelvo::v1::Bot>> waitForBot(const Context& ctx, const kelvo::v1::KelvoServiceClient& kelvo,
                                                 const std::string& name, const std::string& ns,
                                                 const std::string& condition, Duration timeout,
                                                 Duration pollInterval = kBotPollInterval,
                                                 output::ProgressLine* progress = nullptr);

// The status line of a wait after one answer: the bot (null when it was not
// found) or nothing known yet ("Waiting for bot \"a\" to reach ready: phase
// Pending, state installing").
std::string botWaitStatus(const std::string& name, const std::string& condition, const kelvo::v1::Bot* bot);

}  // namespace kelvo::cmd
