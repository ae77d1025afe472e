/*
 * Puts together the addon command tree: the three administration trees, list, the source group,
 * the rows that change an addon, and the shell. Most rows only map positionals and flags to
 * request fields by name. Two hooks do what such a mapping cannot: authTypeParameter edits the
 * update request before it is sent, and printSource picks one entry out of a list answer. The
 * finished tree is returned by value.
 */
#include "cmd/addon/addon.h"

#include <string>
#include <utility>

#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/addon/ssh/ssh.h"
#include "cmd/command_row.h"
#include "cmd/workload_shell.h"
#include "core/quote.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// The service has no call for one source: the list is searched for an exact
// (byte for byte) name.
Result<void> printSource(RowCall& call, const Message& resp) {
  // Fits only a row that demands NAME and calls ListAddonSources: args[0] is read directly and the
  // cast below is not checked at run time. A name that differs only in case is reported as not
  // found.
  const std::string& name = call.inv.args[0];
  for (const v1::AddonSource& source : static_cast<const v1::ListAddonSourcesResponse&>(resp).sources()) {
    if (source.name() == name) return call.print(call.inv.out, source);
  }
  return fail("addon source " + goQuote(name) + " not found");
}

// The ingress authentication type travels as a parameter of its own key,
// replacing one given with --param.
Result<void> authTypeParameter(RowCall& call) {
  const std::string& authType = call.flags.str("auth-type");
  // An empty flag changes nothing, so an ingressAuthType given with --param stays. With
  // "--auth-type sso" the map entry is set to "sso", and parameters under other keys are kept.
  if (!authType.empty()) (*call.req<v1::UpdateAddonRequest>().mutable_parameters())["ingressAuthType"] = authType;
  return {};
}

// Shared by create and update. Both requests take the pairs in a field named "parameters", so a
// change here affects both commands.
FlagRow paramFlag() { return flagStrings("param", "addon parameter as key=value").keyValues().to("parameters"); }

}  // namespace

cli::Command newAddonCmd(const CommandEnv& env) {
  cli::Command addon{.use = "addon", .short_ = "Manage addons"};
  // The administration trees of one addon instance come first, in the order
  // git-proxy, mcpproxy, ssh.
  // ADDON in each tree is an instance of that tree's addon source.
  completeAddonArgs(addon.add(newGitProxyCmd(env)), "git-proxy");
  completeAddonArgs(addon.add(newMCPProxyCmd(env)), "mcpproxy");
  completeAddonArgs(addon.add(newSSHCmd(env)), "ssh");
  addRows(addon, env, {
      {.use = "list",
       .short_ = "List addons",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::ListAddons>()}});
  auto& source = addon.add({.use = "source", .short_ = "Manage addon sources"});
  // The rows go in through the reference that add returned, which puts them under "addon source"
  // and keeps this "list" apart from the one directly under "addon".
  addRows(source, env, {
      {.use = "list",
       .short_ = "List addon sources",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::ListAddonSources>()},
      {.use = "describe NAME",
       .short_ = "Show details and settings for an addon source",
       .procedure = procedure<&v1::KelvoServiceClient::ListAddonSources>(),
       .positional = {""},  // NAME picks the source out of the list
       .completeArgs = {addonSourceNames()},
       .respond = printSource}});
  addRows(addon, env, {
      {.use = "create SOURCE_REF",
       .short_ = "Create an addon",
       .procedure = procedure<&v1::KelvoServiceClient::CreateAddon>(),
       .positional = {"source_ref"},
       .completeArgs = {addonSourceNames()},
       .flags = {paramFlag(), flagString("restore-from-backup", "", "backup name").to("restore_from_backup")}},
      {.use = "update NAME",
       .short_ = "Update an addon's parameters or settings",
       .procedure = procedure<&v1::KelvoServiceClient::UpdateAddon>(),
       .positional = {"name"},
       .completeArgs = {addonNames()},
       .flags = {paramFlag(),
                 flagString("display-name", "", "addon display name").to("display_name"),
                 flagString("auth-type", "", "authentication type (sso, basic, none)"),
                 flagBool("firewall-bypass", false, "allow addon to bypass firewall").to("firewall_bypass")},
       .before = authTypeParameter},
      {.use = "delete NAME",
       .short_ = "Delete an addon",
       .procedure = procedure<&v1::KelvoServiceClient::DeleteAddon>(),
       .positional = {"name"},
       .completeArgs = {addonNames()}},
      {.use = "upgrade NAME",
       .short_ = "Upgrade an addon",
       .procedure = procedure<&v1::KelvoServiceClient::UpgradeAddon>(),
       .positional = {"name"},
       .completeArgs = {addonNames()}}});
  // The shell command comes from a builder that is told by isAddon and the two texts that it
  // serves addons. Unlike the builders above it is handed only the runtime, not the whole env.
  addon.add(newShellCmd({.short_ = "Open an interactive shell in an addon pod or execute a command",
                         .namespaceUsage = "addon namespace (defaults to addon name)",
                         .isAddon = true},
                        env.runtime));
  return addon;
}

}  // namespace kelvo::cmd
