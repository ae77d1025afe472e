// `kelvo addon mcpproxy`: the group of an MCPProxy's subtrees, each in the
// file named after it.

#include "cmd/addon/mcp_proxy/mcp_proxy.h"

namespace kelvo::cmd {

cli::Command newMCPProxyCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "mcpproxy", .short_ = "Manage an MCPProxy addon instance"};
  group.add(newMCPProxyUpstreamCmd(runtime, print));
  group.add(newMCPProxyToolCmd(runtime, print));
  group.add(newMCPProxySecretCmd(runtime, print));
  group.add(newMCPProxyProfileCmd(runtime, print));
  group.add(newMCPProxyTokenCmd(runtime, print));
  addMCPProxyAssignmentCommands(group, runtime, print);
  group.add(newMCPProxyAccessCmd(runtime, print));
  return group;
}

}  // namespace kelvo::cmd
