// `kelvo addon mcpproxy tool`: the tools discovered on the upstreams, and
// their review.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

cli::Command newMCPProxyToolCmd(const CommandEnv& env) {
  cli::Command group{.use = "tool", .short_ = "Review discovered MCP tools"};
  addRows(group, env, {
      {.use = "list ADDON UPSTREAM",
       .short_ = "List discovered tools and review status",
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyTools>(),
       .positional = {"addon_name", "upstream_name"}}});
  // Both verbs go to the same call and differ only in the action that the hook sets. The trailing
  // dots in tool_names... gather the remaining arguments, so `approve a u t1 t2` reviews t1 and t2
  // of upstream u in one request.
  for (const char* verb : {"approve", "block"}) {
    // mcpProxyAction takes the verb as a std::string, so each hook owns its copy after the loop
    // has moved on.
    group.add(rowCmd({.use = std::string(verb) + " ADDON UPSTREAM TOOL...",
                      .short_ = std::string(verb) + " discovered MCP tools",
                      .procedure = procedure<&v1::KelvoServiceClient::ReviewMCPProxyTools>(),
                      .positional = {"addon_name", "upstream_name", "tool_names..."},
                      .before = mcpProxyAction<v1::ReviewMCPProxyToolsRequest>(verb)},
                     env));
  }
  return group;
}

}  // namespace kelvo::cmd
