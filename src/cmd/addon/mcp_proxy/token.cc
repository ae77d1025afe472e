// `kelvo addon mcpproxy token`: scoped MCPProxy API tokens.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

// The new token's name goes to the field name in create, while get, rotate and revoke point at an
// existing token through token_name, so their positional lists are not interchangeable. Every flag
// of create is bound to a field by path, which is why no row here needs a hook. The lifetime is
// handled as text: `--expires-in 24h` is passed on as "24h" without being parsed in this command,
// and the flag's default is the word never. The three permission tiers are listed twice, in the
// help text and for completion, and both places have to change together.
cli::Command newMCPProxyTokenCmd(const CommandEnv& env) {
  cli::Command group{.use = "token", .short_ = "Manage scoped MCPProxy API tokens"};
  // The token's value is shown once, in the printed response, and the
  // client keeps no copy of it.
  addRows(group, env, {
      {.use = "list ADDON",
       .short_ = "List tokens without secret values",
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyTokens>(),
       .positional = {"addon_name"}},
      {.use = "get ADDON TOKEN",
       .short_ = "Get token metadata without its secret value",
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyToken>(),
       .positional = {"addon_name", "token_name"}},
      {.use = "create ADDON TOKEN",
       .short_ = "Create a scoped token and reveal its value once",
       .procedure = procedure<&v1::KelvoServiceClient::CreateMCPProxyToken>(),
       .positional = {"addon_name", "name"},
       .flags = {flagStrings("upstream", "allowed upstream name (repeatable)").to("allowed_upstream_names"),
                 flagStrings("permission", "permission tier: read, write, or destructive (repeatable)")
                     .to("permissions")
                     .completes(valuesOf({"read", "write", "destructive"})),
                 flagStrings("access-profile", "access profile that further constrains the token (repeatable)")
                     .to("access_profiles"),
                 flagString("expires-in", "never", "token lifetime such as 24h or never").to("expires_in")}},
      {.use = "rotate ADDON TOKEN",
       .short_ = "Rotate a token and reveal its new value once",
       .procedure = procedure<&v1::KelvoServiceClient::RotateMCPProxyToken>(),
       .positional = {"addon_name", "token_name"}},
      {.use = "revoke ADDON TOKEN",
       .short_ = "Revoke a token",
       .procedure = procedure<&v1::KelvoServiceClient::RevokeMCPProxyToken>(),
       .positional = {"addon_name", "token_name"}}});
  return group;
}

}  // namespace kelvo::cmd
