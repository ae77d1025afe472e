#pragma once
// `kelvo addon mcpproxy`: the upstream servers, discovered tools, write-only
// secrets, limited-tool profiles, scoped tokens, bot assignments and access
// checks of one MCPProxy addon instance.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/command_row.h"
#include "core/error.h"
#include "kelvo/v1/mcpproxy.pb.h"

namespace kelvo::cmd {

cli::Command newMCPProxyCmd(const CommandEnv& env);
cli::Command newMCPProxyUpstreamCmd(const CommandEnv& env);
cli::Command newMCPProxyToolCmd(const CommandEnv& env);
cli::Command newMCPProxySecretCmd(const CommandEnv& env);
cli::Command newMCPProxyProfileCmd(const CommandEnv& env);
cli::Command newMCPProxyTokenCmd(const CommandEnv& env);
void addMCPProxyAssignmentCommands(cli::Command& group, const CommandEnv& env);
cli::Command newMCPProxyAccessCmd(const CommandEnv& env);

// A hook setting the request's `action` to a fixed verb, for the commands
// made from one list of verbs (upstream control, tool review).
template <typename Req>
RowHook mcpProxyAction(std::string verb) {
  return [verb = std::move(verb)](RowCall& call) -> Result<void> {
    call.req<Req>().set_action(verb);
    return {};
  };
}

// NAME=VALUE entries of --header or --env (`flag` names it in messages): the
// name trimmed, the value kept as given, a later name replacing an earlier.
Result<std::map<std::string, std::string>> parseMCPProxyKeyValues(const std::vector<std::string>& values,
                                                                  std::string_view flag);

// Profile --tool values, UPSTREAM=TOOL, grouped by upstream in the order given.
Result<std::map<std::string, kelvo::v1::MCPProxyToolSelection>> parseMCPProxyToolSelections(
    const std::vector<std::string>& values);

// Readiness --tool values, TOOL_ID or TOOL_ID@PIN_HASH, in the order given.
Result<std::vector<kelvo::v1::MCPProxyRequiredTool>> parseMCPProxyRequiredTools(const std::vector<std::string>& values);

}  // namespace kelvo::cmd
