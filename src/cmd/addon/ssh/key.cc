// `kelvo addon ssh key`: the external public keys a JumpHost accepts.

#include "cmd/addon/ssh/ssh.h"

#include <utility>

#include "cmd/command_row.h"
#include "cmd/secret_input.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// The before hook of add and replace; Req is the request type of the row's call and must have a
// key message with a public_key field.
template <typename Req>
Result<void> publicKeyIntoRequest(RowCall& call) {
  // Both flag values are passed on as they are, and either may be empty; choosing between them is
  // left to readSSHPublicKey.
  TRY(*call.req<Req>().mutable_key()->mutable_public_key(),
      readSSHPublicKey(call.flags.str("public-key"), call.flags.str("public-key-file")));
  return {};
}

// Neither public-key flag is marked required, since each is an alternative to the other. The name
// is, so a replacement has to state it again.
std::vector<FlagRow> keyFlags() {
  return {flagString("name", "", "human-readable key name").to("key.name").required(),
          flagString("public-key", "", "OpenSSH public key"),
          flagString("public-key-file", "", "file containing one OpenSSH public key")};
}

}  // namespace

cli::Command newSSHKeyCmd(const CommandEnv& env) {
  cli::Command key{.use = "key", .aliases = {"keys"}, .short_ = "Manage external SSH public keys"};
  // replace takes the flags of add plus an expected version, so it starts from its own copy of the
  // list.
  std::vector<FlagRow> replaceFlags = keyFlags();
  // The version sits inside the key message here, next to key.id and key.name; remove sends no key
  // message and has it at the top of the request.
  replaceFlags.push_back(expectedVersion("key", "key.version"));
  addRows(key, env, {
      {.use = "list ADDON",
       .procedure = procedure<&v1::KelvoServiceClient::ListSSHKeys>(),
       .positional = {"addon_name"}},
      {.use = "get ADDON KEY_ID",
       .procedure = procedure<&v1::KelvoServiceClient::GetSSHKey>(),
       .positional = {"addon_name", "key_id"}},
      {.use = "add ADDON",
       .procedure = procedure<&v1::KelvoServiceClient::CreateSSHKey>(),
       .positional = {"addon_name"},
       .flags = keyFlags(),
       .before = publicKeyIntoRequest<v1::CreateSSHKeyRequest>},
      {.use = "replace ADDON KEY_ID",
       .procedure = procedure<&v1::KelvoServiceClient::UpdateSSHKey>(),
       .positional = {"addon_name", "key.id"},
       .flags = std::move(replaceFlags),
       .before = publicKeyIntoRequest<v1::UpdateSSHKeyRequest>},
      {.use = "remove ADDON KEY_ID",
       .aliases = {"delete"},
       .procedure = procedure<&v1::KelvoServiceClient::DeleteSSHKey>(),
       .positional = {"addon_name", "key_id"},
       .flags = {expectedVersion("key", "version")}}});
  return key;
}

}  // namespace kelvo::cmd
