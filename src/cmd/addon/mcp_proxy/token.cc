// `kelvo addon mcpproxy token`: scoped MCPProxy API tokens.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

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

}  // namespace kelvo::cmd
