// `kelvo addon mcpproxy access`: a bot's effective access and readiness.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

namespace {

// Runs as the before hook of `check`. A malformed --tool fails with the parser's own message,
// while giving none at all has to be refused here, because the parser answers that with an empty
// list.
Result<void> requiredTools(RowCall& call) {
  TRY(auto tools, parseMCPProxyRequiredTools(call.flags.strings("tool")));
  if (tools.empty()) return fail("at least one --tool is required");
  // Order and duplicates are kept: `--tool a --tool b@h1` adds a with an empty pin hash, then b
  // with h1.
  for (auto& t : tools) *call.req<v1::CheckMCPProxyReadinessRequest>().add_tools() = std::move(t);
  return {};
}

}  // namespace

// --wait-ms is bound to its field by path; --tool has no path and reaches the request only through
// requiredTools.
cli::Command newMCPProxyAccessCmd(const CommandEnv& env) {
  cli::Command group{.use = "access", .short_ = "Inspect effective access and readiness"};
  addRows(group, env, {
      {.use = "effective ADDON BOT",
       .short_ = "Show a bot's effective MCP access",
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyEffectiveAccess>(),
       .positional = {"addon_name", "bot_id"}},
      {.use = "check ADDON BOT",
       .short_ = "Check whether required MCP tools are ready",
       .procedure = procedure<&v1::KelvoServiceClient::CheckMCPProxyReadiness>(),
       .positional = {"addon_name", "bot_id"},
       .flags = {flagStrings("tool", "required TOOL_ID or TOOL_ID@PIN_HASH (repeatable)"),
                 flagInt32("wait-ms", 0, "maximum server-side readiness wait in milliseconds").to("wait_ms")},
       .before = requiredTools}});
  return group;
}

}  // namespace kelvo::cmd
