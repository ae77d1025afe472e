// `kelvo addon mcpproxy upstream`: the MCP servers an MCPProxy fronts.

#include "cmd/addon/mcp_proxy/mcp_proxy.h"

#include <utility>

#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// The flags of `upstream create` and `update`. The optional fields of the
// input are sent on create always, on update only when their flag appeared,
// so the service can tell "not named" from "set to empty or false".
std::vector<FlagRow> addMCPProxyUpstreamFlags(bool create) {
  // On create the row passes through unchanged; on update it is marked to be sent only when given.
  // Without that mark `update a u --url x` would also send the default enabled=true, and so turn a
  // disabled upstream back on.
  auto optional = [create](FlagRow f) { return create ? std::move(f) : std::move(f).whenGiven(); };
  // Built apart from the list because it is the one flag whose rule differs by command: required
  // on create, optional on update.
  FlagRow protocol =
      flagString("protocol", "", "transport protocol: stdio, sse, streamable-http, or http").to("upstream.protocol");
  // The repeatable flags are not wrapped in optional. --header and --env have no field path,
  // because their entries must first be split into names and values by headersAndEnvironment.
  return {
      create ? std::move(protocol).required() : optional(std::move(protocol)),
      optional(flagString("url", "", "HTTP, SSE, or streamable HTTP endpoint URL").to("upstream.url")),
      optional(flagString("command", "", "stdio executable").to("upstream.command")),
      flagStrings("arg", "stdio argument (repeatable)").to("upstream.args"),
      optional(flagString("working-directory", "", "stdio working directory").to("upstream.working_directory")),
      optional(flagBool("enabled", true, "enable the upstream").to("upstream.enabled")),
      optional(flagString("trust-mode", "", "tool trust mode").to("upstream.trust_mode")),
      flagStrings("header", "HTTP header as NAME=VALUE_OR_SECRET_REFERENCE (repeatable)"),
      flagStrings("env", "stdio environment value as NAME=VALUE_OR_SECRET_REFERENCE (repeatable)"),
      flagStrings("clear-header", "header name to remove (repeatable)").to("upstream.clear_headers"),
      flagStrings("clear-env", "environment name to remove (repeatable)").to("upstream.clear_environment"),
  };
}

// Header and environment entries are checked once the runtime exists.
template <typename Req>
Result<void> headersAndEnvironment(RowCall& call) {
  // The same nested message that the upstream.* paths refer to, so the maps join the fields set
  // from the flags.
  v1::MCPProxyUpstreamInput& input = *call.req<Req>().mutable_upstream();
  // The second argument only names the flag in errors, as in "invalid --header". Both lists are
  // parsed before either map is filled, so a bad --env leaves the headers out too.
  TRY(auto headers, parseMCPProxyKeyValues(call.flags.strings("header"), "header"));
  TRY(auto environment, parseMCPProxyKeyValues(call.flags.strings("env"), "env"));
  // insert keeps an entry that is already there, but repeats within one flag were settled by the
  // parser: `--env A=1 --env A=2` arrives here as A=2.
  input.mutable_headers()->insert(headers.begin(), headers.end());
  input.mutable_environment()->insert(environment.begin(), environment.end());
  return {};
}

}  // namespace

// create and update name the upstream inside the input they send, as upstream.name; get, delete
// and the control verbs point at an existing one through upstream_name.
cli::Command newMCPProxyUpstreamCmd(const CommandEnv& env) {
  cli::Command group{.use = "upstream", .aliases = {"server"}, .short_ = "Manage MCP upstream servers"};
  addRows(group, env, {
      {.use = "list ADDON",
       .short_ = "List MCP upstreams",
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyUpstreams>(),
       .positional = {"addon_name"}},
      {.use = "get ADDON UPSTREAM",
       .short_ = "Get an MCP upstream",
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyUpstream>(),
       .positional = {"addon_name", "upstream_name"}},
      {.use = "create ADDON UPSTREAM",
       .short_ = "Create an MCP upstream",
       .procedure = procedure<&v1::KelvoServiceClient::CreateMCPProxyUpstream>(),
       .positional = {"addon_name", "upstream.name"},
       .flags = addMCPProxyUpstreamFlags(true),
       .after = headersAndEnvironment<v1::CreateMCPProxyUpstreamRequest>},
      {.use = "update ADDON UPSTREAM",
       .short_ = "Update an MCP upstream",
       .procedure = procedure<&v1::KelvoServiceClient::UpdateMCPProxyUpstream>(),
       .positional = {"addon_name", "upstream.name"},
       .flags = addMCPProxyUpstreamFlags(false),
       .after = headersAndEnvironment<v1::UpdateMCPProxyUpstreamRequest>},
      {.use = "delete ADDON UPSTREAM",
       .short_ = "Delete an MCP upstream",
       .procedure = procedure<&v1::KelvoServiceClient::DeleteMCPProxyUpstream>(),
       .positional = {"addon_name", "upstream_name"}}});
  // These verbs share one call, and the hook's action tells them apart: `restart a u` sends
  // addon_name a, upstream_name u and action restart. The word typed is the action sent, so
  // renaming a command here also changes the request.
  for (const char* verb : {"enable", "disable", "restart", "refresh", "quarantine", "unquarantine"}) {
    group.add(rowCmd({.use = std::string(verb) + " ADDON UPSTREAM",
                      .short_ = std::string(verb) + " an MCP upstream",
                      .procedure = procedure<&v1::KelvoServiceClient::ControlMCPProxyUpstream>(),
                      .positional = {"addon_name", "upstream_name"},
                      .before = mcpProxyAction<v1::ControlMCPProxyUpstreamRequest>(verb)},
                     env));
  }
  return group;
}

}  // namespace kelvo::cmd
