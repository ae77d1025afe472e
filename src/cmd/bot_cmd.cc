#include "cmd/bot_cmd.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "cmd/bot_shell.h"
#include "cmd/bot_wait.h"
#include "cmd/call_and_print.h"
#include "core/quote.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;
using namespace std::chrono_literals;

// How long `create --wait` and `wait` keep polling unless told otherwise.
constexpr Duration kDefaultWaitTimeout = 5min;

struct botCreateFlags {
  std::string name;
  std::string chart;
  bool wait = false;
  Duration timeout{};
};

struct botWaitFlags {
  std::string ns;
  std::string forCondition;
  Duration timeout{};
};

// status, events, delete and upgrade: the bot's namespace only.
struct botNamespaceFlags {
  std::string ns;
};

// A subcommand of one bot: NAME and --namespace.
template <typename Req, typename Resp>
cli::Command namedBotCmd(std::string use, std::string short_, runtimeFactory runtime, protoPrinter print,
                         KelvoCall<Req, Resp> call, bool namespaceRequired) {
  auto f = std::make_shared<botNamespaceFlags>();
  cli::Command c{.use = std::move(use),
                 .short_ = std::move(short_),
                 .args = cli::Args::exact(1),
                 .run = callAndPrint<Req, Resp>(std::move(runtime), std::move(print), call,
                                                [f](Req& req, const cli::Invocation& inv) {
                                                  req.set_name(inv.args[0]);
                                                  req.set_namespace_(f->ns);
                                                })};
  c.state = f;
  c.flags.stringVar(&f->ns, "namespace", "", "bot namespace").required = namespaceRequired;
  return c;
}

}  // namespace

cli::Command newBotListCmd(runtimeFactory runtime, protoPrinter print) {
  return {.use = "list",
          .short_ = "List bots",
          .args = cli::Args::any(),
          .run = callAndPrint<v1::ListBotsRequest, v1::ListBotsResponse>(
              std::move(runtime), std::move(print), &v1::KelvoServiceClient::ListBots,
              [](v1::ListBotsRequest&, const cli::Invocation&) {})};
}

cli::Command newBotCreateCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<botCreateFlags>();
  cli::Command c{
      .use = "create",
      .short_ = "Create a bot",
      .args = cli::Args::any(),
      .run = [f, runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
        TRY(RuntimeHandle rt, runtime(inv));
        v1::CreateBotRequest req;
        req.set_version(1);
        req.set_name(f->name);
        req.set_chart(f->chart);
        TRY(v1::CreateBotResponse created, rt.runtime->Kelvo.CreateBot(rt.ctx, req));
        if (!f->wait) return print(created);

        // The response does not name the new bot: without --name, the bot
        // the service lists last is taken to be the one just made. A failed
        // lookup leaves the name empty and the wait reports what follows.
        std::string name = f->name;
        if (name.empty()) {
          v1::ListBotsRequest list;
          list.set_version(1);
          if (auto bots = rt.runtime->Kelvo.ListBots(rt.ctx, list); bots && bots->bots_size() > 0)
            name = bots->bots(bots->bots_size() - 1).meta().name();
        }
        TRY(std::optional<v1::Bot> bot, waitForBot(rt.ctx, rt.runtime->Kelvo, name, "", "ready", f->timeout));
        // Only a wait for "deleted" ends without a bot.
        return print(bot.value_or(v1::Bot()));
      }};
  c.state = f;
  c.flags.stringVar(&f->name, "name", "", "display name");
  c.flags.stringVar(&f->chart, "chart", "openclaw", "chart name");
  c.flags.boolVar(&f->wait, "wait", false, "wait for bot to reach ready state");
  c.flags.durationVar(&f->timeout, "timeout", kDefaultWaitTimeout, "timeout when waiting for ready");
  return c;
}

cli::Command newBotStatusCmd(runtimeFactory runtime, protoPrinter print) {
  return namedBotCmd<v1::GetBotRequest, v1::GetBotResponse>("status NAME", "Show detailed status of a bot",
                                                            std::move(runtime), std::move(print),
                                                            &v1::KelvoServiceClient::GetBot, false);
}

cli::Command newBotWaitCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<botWaitFlags>();
  cli::Command c{
      .use = "wait NAME",
      .short_ = "Wait for a bot to reach a specific condition",
      .args = cli::Args::exact(1),
      .run = [f, runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
        TRY(RuntimeHandle rt, runtime(inv));
        const std::string& name = inv.args[0];
        TRY(std::optional<v1::Bot> bot, waitForBot(rt.ctx, rt.runtime->Kelvo, name, f->ns, f->forCondition, f->timeout));
        if (bot) return print(*bot);
        // Gone: there is no message to print, whatever --output asks for.
        inv.out << "Bot " << goQuote(name) << " deleted.\n";
        inv.out.flush();
        return {};
      }};
  c.state = f;
  c.flags.stringVar(&f->ns, "namespace", "", "bot namespace");
  c.flags.stringVar(&f->forCondition, "for", "ready", "condition to wait for (ready, running, stopped, deleted)");
  c.flags.durationVar(&f->timeout, "timeout", kDefaultWaitTimeout, "timeout for waiting");
  return c;
}

cli::Command newBotEventsCmd(runtimeFactory runtime, protoPrinter print) {
  return namedBotCmd<v1::ListBotEventsRequest, v1::ListBotEventsResponse>(
      "events NAME", "List events for a bot", std::move(runtime), std::move(print),
      &v1::KelvoServiceClient::ListBotEvents, false);
}

cli::Command newBotDeleteCmd(runtimeFactory runtime, protoPrinter print) {
  return namedBotCmd<v1::DeleteBotRequest, v1::DeleteBotResponse>("delete NAME", "Delete a bot", std::move(runtime),
                                                                  std::move(print),
                                                                  &v1::KelvoServiceClient::DeleteBot, true);
}

cli::Command newBotUpgradeCmd(runtimeFactory runtime, protoPrinter print) {
  return namedBotCmd<v1::UpgradeBotRequest, v1::UpgradeBotResponse>("upgrade NAME", "Upgrade a bot",
                                                                    std::move(runtime), std::move(print),
                                                                    &v1::KelvoServiceClient::UpgradeBot, true);
}

cli::Command newBotCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command bot{.use = "bot", .short_ = "Manage bots"};
  bot.add(newBotListCmd(runtime, print));
  bot.add(newBotCreateCmd(runtime, print));
  bot.add(newBotStatusCmd(runtime, print));
  bot.add(newBotWaitCmd(runtime, print));
  bot.add(newBotEventsCmd(runtime, print));
  bot.add(newBotDeleteCmd(runtime, print));
  bot.add(newBotUpgradeCmd(runtime, print));
  bot.add(newBotShellCmd(runtime));
  return bot;
}

}  // namespace kelvo::cmd
