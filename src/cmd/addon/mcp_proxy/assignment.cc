// `kelvo addon mcpproxy assign` and `unassign`: profiles on bots' managed
// tokens.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

// Adds both commands straight to the caller's group instead of returning a subtree, so they are
// typed as `mcpproxy assign` and `mcpproxy unassign`. Each positional list follows the order of
// the words in its use line and has to be changed together with it.
void addMCPProxyAssignmentCommands(cli::Command& group, const CommandEnv& env) {
  addRows(group, env, {
      {.use = "assign ADDON PROFILE BOT",
       .short_ = "Assign an MCPProxy profile to a bot's managed token",
       .procedure = procedure<&v1::KelvoServiceClient::AssignMCPProxyBot>(),
       .positional = {"addon_name", "profile_name", "bot_id"}},
      {.use = "unassign ADDON PROFILE BOT",
       .short_ = "Remove an MCPProxy profile from a bot's managed token",
       .procedure = procedure<&v1::KelvoServiceClient::UnassignMCPProxyBot>(),
       .positional = {"addon_name", "profile_name", "bot_id"}}});
}

}  // namespace kelvo::cmd
