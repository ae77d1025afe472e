// `kelvo addon mcpproxy secret`: write-only secrets that upstream headers and
// environments refer to.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "cmd/secret_input.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

namespace {

// The secret is read, and must not be empty, before any configuration is.
Result<void> secretValue(RowCall& call) {
  // The flag carries a path, or - for the invocation's input stream, and not the secret itself, so
  // the value stays out of the command line.
  TRY(std::string value, readProtectedSecret(call.flags.str("value-file"), "MCPProxy secret", call.inv.in));
  // Only a zero-length value is refused here; this check does no trimming of its own.
  if (value.empty()) return fail("MCPProxy secret must not be empty");
  call.req<v1::PutMCPProxySecretRequest>().set_value(std::move(value));
  return {};
}

}  // namespace

// No row reads a value back: put sends one, list is described as showing references only, and
// delete needs just the name. put serves both creation and replacement, so there is no separate
// update command.
cli::Command newMCPProxySecretCmd(const CommandEnv& env) {
  cli::Command group{.use = "secret", .short_ = "Manage write-only MCPProxy secrets"};
  addRows(group, env, {
      {.use = "list ADDON",
       .short_ = "List secret references without values",
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxySecrets>(),
       .positional = {"addon_name"}},
      {.use = "put ADDON NAME",
       .short_ = "Create or replace a write-only secret",
       .procedure = procedure<&v1::KelvoServiceClient::PutMCPProxySecret>(),
       .positional = {"addon_name", "name"},
       .flags = {flagString("value-file", "", "read secret from a mode-0600 file, or - for stdin").required()},
       .before = secretValue},
      {.use = "delete ADDON NAME",
       .short_ = "Delete a secret",
       .procedure = procedure<&v1::KelvoServiceClient::DeleteMCPProxySecret>(),
       .positional = {"addon_name", "name"}}});
  return group;
}

}  // namespace kelvo::cmd
