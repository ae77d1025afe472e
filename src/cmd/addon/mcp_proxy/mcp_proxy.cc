// `kelvo addon mcpproxy`: the group of an MCPProxy's subtrees, each in the
// file named after it.

#include "cmd/addon/mcp_proxy/mcp_proxy.h"

namespace kelvo::cmd {

cli::Command newMCPProxyCmd(const CommandEnv& env) {
  cli::Command group{.use = "mcpproxy", .short_ = "Manage an MCPProxy addon instance"};
  group.add(newMCPProxyUpstreamCmd(env));
  group.add(newMCPProxyToolCmd(env));
  group.add(newMCPProxySecretCmd(env));
  group.add(newMCPProxyProfileCmd(env));
  group.add(newMCPProxyTokenCmd(env));
  addMCPProxyAssignmentCommands(group, env);
  group.add(newMCPProxyAccessCmd(env));
  return group;
}

}  // namespace kelvo::cmd
