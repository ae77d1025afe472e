// `kelvo addon mcpproxy tool`: the tools discovered on the upstreams, and
// their review.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

cli::Command newMCPProxyToolCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "tool", .short_ = "Review discovered MCP tools"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "list ADDON UPSTREAM",
       .short_ = "List discovered tools and review status",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyTools>(),
       .positional = {"addon_name", "upstream_name"}});
  for (const char* verb : {"approve", "block"}) {
    row({.use = std::string(verb) + " ADDON UPSTREAM TOOL...",
         .short_ = std::string(verb) + " discovered MCP tools",
         .args = cli::Args::min(3),
         .procedure = procedure<&v1::KelvoServiceClient::ReviewMCPProxyTools>(),
         .positional = {"addon_name", "upstream_name", "tool_names..."},
         .before = mcpProxyAction<v1::ReviewMCPProxyToolsRequest>(verb)});
  }
  return group;
}

}  // namespace kelvo::cmd
