/*
 * Lists, shows, switches, writes and removes the named contexts of the configuration file. The two
 * read-only commands load the file and print from that copy; the three that change it hand a
 * callback to config::update and print their report only once the update has succeeded. The global
 * options are held through a shared pointer and read when a command runs, not when it is built, so
 * the --config value in force at that moment decides the file.
 */
#include "cmd/auth_contexts.h"

#include <fmt/format.h>

#include <ostream>

#include "cmd/completers.h"
#include "client/url.h"
#include "config/config.h"
#include "config/savable.h"
#include "core/quote.h"
#include "output/print.h"

namespace kelvo::cmd {
namespace {

// A command's own report goes out as a line, whatever --output says.
void printLine(std::ostream& out, std::string_view text) { out << text << '\n'; }

// Targets of the set-context flags. The flag table holds raw pointers into this struct, and the
// run closure's shared pointer keeps it alive for them.
struct SetContextFlags {
  std::string baseURL;
  bool use = false;
};

}  // namespace

// Joins each context to its cluster by name and prints one row per context, in the order the
// configuration holds them.
cli::Command newAuthContextsCmd(std::shared_ptr<GlobalOptions> opts) {
  return {.use = "contexts",
          .aliases = {"get-contexts"},
          .short_ = "List all configured contexts",
          .args = cli::Args::any(),
          .run = [opts](cli::Invocation& inv) -> Result<void> {
            TRY(auto cfg, config::LoadConfig(opts->config));
            if (cfg.Contexts.empty()) {
              // The text's own newline and the one printLine adds leave an empty line after the
              // message; the other reports here end the same way.
              printLine(inv.out, "No contexts found in configuration.\n");
              return {};
            }
            std::vector<std::vector<std::string>> rows;
            for (const auto& ctx : cfg.Contexts) {
              // Stays empty when no cluster carries the name the context refers to, so such a
              // context still gets its row.
              std::string server;
              for (const auto& cluster : cfg.Clusters) {
                if (cluster.Name == ctx.context.Cluster) {
                  // A password in the base URL serves the requests, not the screen.
                  server = client::redactUrl(cluster.cluster.Server);
                  // The first cluster of that name wins; a later duplicate is not looked at.
                  break;
                }
              }
              // With contexts dev and prod and dev current, the first column holds "*" for dev and
              // a space for prod.
              rows.push_back({ctx.Name == cfg.CurrentContext ? "*" : " ", ctx.Name, server, ctx.context.User});
            }
            return output::PrintAlignedRows(inv.out, {"CURRENT", "NAME", "CLUSTER", "USER"}, rows);
          }};
}

cli::Command newAuthCurrentContextCmd(std::shared_ptr<GlobalOptions> opts) {
  return {.use = "current-context",
          .short_ = "Display the current context",
          .args = cli::Args::any(),
          .run = [opts](cli::Invocation& inv) -> Result<void> {
            // The stored choice only: --context and the environment do not count.
            TRY(auto cfg, config::LoadConfig(opts->config));
            // An unset context is an error rather than an empty line, so a script reading the
            // output can tell the two apart.
            if (cfg.CurrentContext.empty()) return fail("current-context is not set");
            printLine(inv.out, cfg.CurrentContext + "\n");
            return {};
          }};
}

cli::Command newAuthUseContextCmd(std::shared_ptr<GlobalOptions> opts) {
  return {.use = "use-context NAME",
          .short_ = "Set the current active context",
          .args = cli::Args::exact(1),
          .run = [opts](cli::Invocation& inv) -> Result<void> {
            const std::string& name = inv.args[0];
            // The result of UseContext is the callback's own result, and an error from the update
            // returns here, before the switch is reported.
            TRY_VOID(config::update(inv.ctx, opts->config, [&](config::Config& cfg) { return cfg.UseContext(name); }));
            printLine(inv.out, fmt::format("Switched to context {}.\n", goQuote(name)));
            return {};
          },
          .complete = completeArgs({contextNames()})};
}

// Creates the context or updates the one of that name, and makes it current only with --use.
cli::Command newAuthSetContextCmd(std::shared_ptr<GlobalOptions> opts) {
  auto f = std::make_shared<SetContextFlags>();
  cli::Command cmd{.use = "set-context NAME",
                   .short_ = "Set or update a context in the configuration",
                   .args = cli::Args::exact(1),
                   .run = [opts, f](cli::Invocation& inv) -> Result<void> {
                     const std::string& name = inv.args[0];
                     // A --base-url that is absent and one given as an empty string are treated
                     // alike: both leave the choice to ResolveBaseURL.
                     std::string baseURL = f->baseURL.empty() ? config::ResolveBaseURL("") : f->baseURL;
                     // Both checks come before the update, so a refused name or URL ends the
                     // command with the configuration file not yet touched.
                     TRY_VOID(config::checkSavableName(name));
                     TRY_VOID(config::checkSavableBaseURL(baseURL));
                     TRY_VOID(config::update(inv.ctx, opts->config, [&](config::Config& cfg) -> Result<void> {
                       // No tokens: an existing context keeps the ones it has.
                       cfg.SetContext(name, baseURL, "", "", Time(), f->use);
                       return {};
                     }));
                     printLine(inv.out, fmt::format("Context {} updated.\n", goQuote(name)));
                     return {};
                   },
                   .complete = completeArgs({contextNames()})};
  // Shadows the global --base-url on this command.
  cmd.flags.stringVar(&f->baseURL, "base-url", "", "Kelvo base URL for the cluster");
  cmd.flags.boolVar(&f->use, "use", false, "make this context the current-context");
  return cmd;
}

cli::Command newAuthRemoveContextCmd(std::shared_ptr<GlobalOptions> opts) {
  return {.use = "remove-context NAME",
          .aliases = {"delete-context"},
          .short_ = "Delete a context from the configuration",
          .args = cli::Args::exact(1),
          .run = [opts](cli::Invocation& inv) -> Result<void> {
            const std::string& name = inv.args[0];
            // RemoveContext's result is passed on here, so a failure to remove is reported;
            // logout, by contrast, discards that result.
            TRY_VOID(
                config::update(inv.ctx, opts->config, [&](config::Config& cfg) { return cfg.RemoveContext(name); }));
            printLine(inv.out, fmt::format("Context {} deleted.\n", goQuote(name)));
            return {};
          },
          .complete = completeArgs({contextNames()})};
}

}  // namespace kelvo::cmd
