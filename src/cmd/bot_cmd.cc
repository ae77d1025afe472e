/*
 * Builds the bot group from two kinds of subcommand. Plain calls are table rows whose response
 * goes to the printer, while wait and shell are commands built separately because they do more
 * than one call. Create sits between the two: it is a row, but its respond hook, waitForCreated,
 * can follow the call with the same polling loop that wait uses. Both waits take their pause from
 * botPollInterval and show progress on standard error, which leaves standard output to the result.
 */
#include "cmd/bot_cmd.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "cmd/bot_wait.h"
#include "cmd/command_row.h"
#include "cmd/workload_shell.h"
#include "core/quote.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;
using namespace std::chrono_literals;

// How long `create --wait` and `wait` keep polling unless told otherwise.
constexpr Duration kDefaultWaitTimeout = 5min;

// After `create --wait`, the wait for the new bot to be ready.
Result<void> waitForCreated(RowCall& call, const Message& created) {
  // Without --wait the CreateBot response is printed as it came; with it, the output is the bot as
  // last polled instead.
  if (!call.flags.boolean("wait")) return call.print(call.inv.out, created);
  const auto& client = call.rt->runtime->Kelvo;
  // The response does not name the new bot: without --name, the bot the
  // service lists last is taken to be the one just made. A failed lookup
  // leaves the name empty and the wait reports what follows.
  std::string name = call.flags.str("name");
  // If the list comes back as a, b, c, the wait follows c. The order is the service's, so a bot
  // created by someone else at the same moment could be the one listed last.
  if (name.empty()) {
    v1::ListBotsRequest list;
    list.set_version(1);
    if (auto bots = client.ListBots(call.rt->ctx, list); bots && bots->bots_size() > 0)
      name = bots->bots(bots->bots_size() - 1).meta().name();
  }
  TRY(Duration pollInterval, botPollInterval());
  output::ProgressLine progress(call.inv.err, call.inv.errTerminal);
  // The create row has no namespace flag, so the query carries an empty namespace. The condition
  // is fixed to "ready".
  TRY(std::optional<v1::Bot> bot, waitForBot(call.rt->ctx, client, name, "", "ready", call.flags.duration("timeout"),
                                             pollInterval, &progress));
  // The status line is cleared before the result is printed, so that the two do not mix on a
  // terminal.
  progress.clear();
  // Only a wait for "deleted" ends without a bot.
  return call.print(call.inv.out, bot.value_or(v1::Bot()));
}

// A subcommand of one bot: NAME and its --namespace.
CommandRow namedBot(std::string use, std::string short_, Procedure procedure, bool namespaceRequired) {
  FlagRow ns = flagString("namespace", "", "bot namespace").to("namespace");
  // Delete and upgrade, which change the bot, insist on --namespace; status and events work
  // without it.
  if (namespaceRequired) ns = std::move(ns).required();
  return {.use = std::move(use),
          .short_ = std::move(short_),
          .procedure = std::move(procedure),
          .positional = {"name"},
          .completeArgs = {botNames()},
          .flags = {std::move(ns)}};
}

// Written out rather than as a row because it polls repeatedly and, for "deleted", can succeed
// with no message to print.
cli::Command newBotWaitCmd(const CommandEnv& env) {
  struct BotWaitFlags {
    std::string ns;
    std::string forCondition;
    Duration timeout{};
  };
  // Shared by the run closure, the command's state and the flag table; the table holds only raw
  // pointers, so the struct must outlive it.
  auto f = std::make_shared<BotWaitFlags>();
  cli::Command c{
      .use = "wait NAME",
      .short_ = "Wait for a bot to reach a specific condition",
      .args = cli::Args::exact(1),
      .run = [f, runtime = env.runtime, print = env.print](cli::Invocation& inv) -> Result<void> {
        // Read before the runtime is obtained, so a bad poll interval ends the command before any
        // query is sent.
        TRY(Duration pollInterval, botPollInterval());
        TRY(RuntimeHandle rt, runtime(inv));
        const std::string& name = inv.args[0];
        output::ProgressLine progress(inv.err, inv.errTerminal);
        TRY(std::optional<v1::Bot> bot, waitForBot(rt.ctx, rt.runtime->Kelvo, name, f->ns, f->forCondition, f->timeout,
                                                   pollInterval, &progress));
        progress.clear();
        // An empty result occurs only when the condition was "deleted" and the service answered
        // NotFound; the other conditions end with a bot or an error.
        if (bot) return print(inv.out, *bot);
        // Gone: there is no message to print, whatever --output asks for.
        inv.out << "Bot " << goQuote(name) << " deleted.\n";
        inv.out.flush();
        return {};
      },
      .complete = completeArgs({botNames()})};
  c.state = f;
  c.flags.stringVar(&f->ns, "namespace", "", "bot namespace");
  // The four words are completion suggestions, not a closed list. "--for Installing" is accepted
  // too: it becomes "installing" and is met once the phase or the lifecycle state matches it.
  c.flags.stringVar(&f->forCondition, "for", "ready", "condition to wait for (ready, running, stopped, deleted)")
      .complete = completeFlag(valuesOf({"ready", "running", "stopped", "deleted"}));
  c.flags.durationVar(&f->timeout, "timeout", kDefaultWaitTimeout, "timeout for waiting");
  return c;
}

}  // namespace

cli::Command newBotCmd(const CommandEnv& env) {
  cli::Command bot{.use = "bot", .short_ = "Manage bots"};
  // The rows are added in two batches so that wait takes its place between status and events.
  addRows(bot, env, {
      {.use = "list",
       .short_ = "List bots",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::ListBots>()},
      {.use = "create",
       .short_ = "Create a bot",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::CreateBot>(),
       .flags = {flagString("name", "", "display name").to("name"),
                 flagString("chart", "openclaw", "chart name").to("chart"),
                 flagBool("wait", false, "wait for bot to reach ready state"),
                 flagDuration("timeout", kDefaultWaitTimeout, "timeout when waiting for ready")},
       .respond = waitForCreated},
      namedBot("status NAME", "Show detailed status of a bot", procedure<&v1::KelvoServiceClient::GetBot>(), false)});
  bot.add(newBotWaitCmd(env));
  addRows(bot, env, {
      namedBot("events NAME", "List events for a bot", procedure<&v1::KelvoServiceClient::ListBotEvents>(), false),
      namedBot("delete NAME", "Delete a bot", procedure<&v1::KelvoServiceClient::DeleteBot>(), true),
      namedBot("upgrade NAME", "Upgrade a bot", procedure<&v1::KelvoServiceClient::UpgradeBot>(), true)});
  // The shell command is shared with addons; isAddon and the usage text select the bot variant.
  bot.add(newShellCmd({.short_ = "Open an interactive shell in a bot pod or execute a command",
                       .namespaceUsage = "bot namespace (defaults to bot name)",
                       .isAddon = false},
                      env.runtime));
  return bot;
}

}  // namespace kelvo::cmd
