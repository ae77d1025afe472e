/*
 * Assembles the command tree around one shared options object: the global flags write into it, and
 * the runtime factory and printer handed to the subcommands read from it once a command runs. It
 * also derives the time budget for a command's requests from that command's own flags, which the
 * runtime factory applies when a handler calls it.
 */
#include "cmd/root.h"

#include <chrono>

#include "cmd/account_cmd.h"
#include "cmd/addon/addon.h"
#include "cmd/admin_cmd.h"
#include "cmd/apply_cmd.h"
#include "cmd/auth_cmd.h"
#include "cmd/backup_cmd.h"
#include "cmd/bot_cmd.h"
#include "cmd/command_env.h"
#include "cmd/completers.h"
#include "cmd/version_cmd.h"
#include "config/config.h"
#include "core/build_info.h"

namespace kelvo::cmd {
namespace {

using namespace std::chrono_literals;

// Every command's request budget unless its own --timeout asks for more.
constexpr Duration kDefaultRequestBudget = 60s;
// Room for the calls around a wait that already takes the whole --timeout.
constexpr Duration kRequestBudgetMargin = 30s;

}  // namespace

cli::Command newRootCmd() {
  auto opts = std::make_shared<GlobalOptions>();
  cli::Command root{
      .use = "kelvo",
      .short_ = "Kelvo CLI",
      .version = buildinfo::kVersion,
  };
  // The flags below are bound to raw addresses inside `opts`, so the tree keeps a share of it for
  // as long as the parser may write there.
  root.state = opts;

  auto& pf = root.persistentFlags;
  pf.stringVar(&opts->config, "config", "", "path to config.yaml file (default: " + config::DefaultConfigPath() + ")")
      .complete = completeFlag(fileNames({"yaml", "yml"}));
  pf.stringVar(&opts->baseURL, "base-url", "", "Kelvo base URL");
  pf.stringVar(&opts->context, "context", "", "context name").complete = completeFlag(contextNames());
  // Same storage as --context, so whichever comes later on the line wins.
  cli::Flag& profile = pf.stringVar(&opts->context, "profile", "", "alias for --context");
  profile.hidden = true;
  profile.complete = completeFlag(contextNames());
  pf.stringVarP(&opts->output, "output", "o", "json", "output format (json, table, text)").complete =
      completeFlag(valuesOf({"json", "table"}));
  pf.stringVar(&opts->idempotencyKey, "idempotency-key", "", "idempotency key for mutating requests");
  pf.stringVar(&opts->requestID, "request-id", "", "request ID for tracking and idempotency");

  // Receives the options without the runtime factory, so the version report does not depend on
  // loading a configuration or resolving a context.
  root.add(newVersionCmd(opts));
  const CommandEnv env{.runtime = makeRuntimeFactory(opts), .print = makeProtoPrinter(opts)};
  root.add(newAuthCmd(opts, env));
  root.add(newApplyCmd(env.runtime));
  root.add(newBotCmd(env));
  root.add(newAddonCmd(env));
  root.add(newBackupCmd(env));
  root.add(newAdminCmd(env));
  root.add(newAccountCmd(env));
  return root;
}

// The command's own flags are searched before its persistent ones. A "timeout" flag of another
// type, or one whose value does not parse, is ignored and leaves the default budget.
Duration runtimeRequestTimeout(const cli::Command& cmd) {
  const cli::Flag* timeout = cmd.flags.lookup("timeout");
  if (!timeout) timeout = cmd.persistentFlags.lookup("timeout");
  if (timeout && timeout->type == cli::FlagType::Duration && timeout->value) {
    // The comparison is strict: 60s stays 60s, while 61s becomes 91s and 5m becomes 5m30s.
    if (auto d = parseDuration(timeout->value()); d && *d > kDefaultRequestBudget) {
      // Saturates rather than overflows for a timeout near the largest duration.
      if (*d > Duration::max() - kRequestBudgetMargin) return Duration::max();
      return *d + kRequestBudgetMargin;
    }
  }
  return kDefaultRequestBudget;
}

}  // namespace kelvo::cmd
