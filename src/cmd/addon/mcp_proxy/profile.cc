// Who may use which tools of an MCPProxy: limited-tool profiles, scoped
// tokens, profiles assigned to bots' managed tokens, and the checks of a
// bot's effective access and readiness.

#include <utility>

#include "cmd/command_row.h"
#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// A bad --tool ends the command before the configuration is read.
template <typename Req>
Result<void> profileTools(RowCall& call) {
  TRY(auto tools, parseMCPProxyToolSelections(call.flags.strings("tool")));
  call.req<Req>().mutable_profile()->mutable_tools()->insert(tools.begin(), tools.end());
  return {};
}

Result<void> requiredTools(RowCall& call) {
  TRY(auto tools, parseMCPProxyRequiredTools(call.flags.strings("tool")));
  if (tools.empty()) return fail("at least one --tool is required");
  for (auto& t : tools) *call.req<v1::CheckMCPProxyReadinessRequest>().add_tools() = std::move(t);
  return {};
}

// create and update share their flags and differ only in the call.
template <typename Req, auto Method>
CommandRow profileRow(const char* verb) {
  return {.use = std::string(verb) + " ADDON PROFILE",
          .short_ = std::string(verb) + " an access profile",
          .args = cli::Args::exact(2),
          .procedure = procedure<Method>(),
          .positional = {"addon_name", "profile.name"},
          .flags = {flagStrings("upstream", "allowed upstream name (repeatable)").to("profile.upstream_names"),
                    flagStrings("tool", "allowed tool as UPSTREAM=TOOL (repeatable; omit for all tools on an upstream)")},
          .before = profileTools<Req>};
}

}  // namespace

cli::Command newMCPProxyProfileCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "profile", .short_ = "Manage limited-tool access profiles"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "list ADDON",
       .short_ = "List access profiles",
       .args = cli::Args::exact(1),
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyProfiles>(),
       .positional = {"addon_name"}});
  row({.use = "get ADDON PROFILE",
       .short_ = "Get an access profile",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyProfile>(),
       .positional = {"addon_name", "profile_name"}});
  row(profileRow<v1::CreateMCPProxyProfileRequest, &v1::KelvoServiceClient::CreateMCPProxyProfile>("create"));
  row(profileRow<v1::UpdateMCPProxyProfileRequest, &v1::KelvoServiceClient::UpdateMCPProxyProfile>("update"));
  row({.use = "delete ADDON PROFILE",
       .short_ = "Delete an access profile",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::DeleteMCPProxyProfile>(),
       .positional = {"addon_name", "profile_name"}});
  return group;
}

cli::Command newMCPProxyTokenCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "token", .short_ = "Manage scoped MCPProxy API tokens"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "list ADDON",
       .short_ = "List tokens without secret values",
       .args = cli::Args::exact(1),
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyTokens>(),
       .positional = {"addon_name"}});
  row({.use = "get ADDON TOKEN",
       .short_ = "Get token metadata without its secret value",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyToken>(),
       .positional = {"addon_name", "token_name"}});
  // The token's value is shown once, in the printed response, and the
  // client keeps no copy of it.
  row({.use = "create ADDON TOKEN",
       .short_ = "Create a scoped token and reveal its value once",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::CreateMCPProxyToken>(),
       .positional = {"addon_name", "name"},
       .flags = {flagStrings("upstream", "allowed upstream name (repeatable)").to("allowed_upstream_names"),
                 flagStrings("permission", "permission tier: read, write, or destructive (repeatable)")
                     .to("permissions")
                     .completes(valuesOf({"read", "write", "destructive"})),
                 flagStrings("access-profile", "access profile that further constrains the token (repeatable)")
                     .to("access_profiles"),
                 flagString("expires-in", "never", "token lifetime such as 24h or never").to("expires_in")}});
  row({.use = "rotate ADDON TOKEN",
       .short_ = "Rotate a token and reveal its new value once",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::RotateMCPProxyToken>(),
       .positional = {"addon_name", "token_name"}});
  row({.use = "revoke ADDON TOKEN",
       .short_ = "Revoke a token",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::RevokeMCPProxyToken>(),
       .positional = {"addon_name", "token_name"}});
  return group;
}

void addMCPProxyAssignmentCommands(cli::Command& group, runtimeFactory runtime, protoPrinter print) {
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "assign ADDON PROFILE BOT",
       .short_ = "Assign an MCPProxy profile to a bot's managed token",
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::AssignMCPProxyBot>(),
       .positional = {"addon_name", "profile_name", "bot_id"}});
  row({.use = "unassign ADDON PROFILE BOT",
       .short_ = "Remove an MCPProxy profile from a bot's managed token",
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::UnassignMCPProxyBot>(),
       .positional = {"addon_name", "profile_name", "bot_id"}});
}

cli::Command newMCPProxyAccessCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "access", .short_ = "Inspect effective access and readiness"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "effective ADDON BOT",
       .short_ = "Show a bot's effective MCP access",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyEffectiveAccess>(),
       .positional = {"addon_name", "bot_id"}});
  row({.use = "check ADDON BOT",
       .short_ = "Check whether required MCP tools are ready",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::CheckMCPProxyReadiness>(),
       .positional = {"addon_name", "bot_id"},
       .flags = {flagStrings("tool", "required TOOL_ID or TOOL_ID@PIN_HASH (repeatable)"),
                 flagInt32("wait-ms", 0, "maximum server-side readiness wait in milliseconds").to("wait_ms")},
       .before = requiredTools});
  return group;
}

}  // namespace kelvo::cmd
