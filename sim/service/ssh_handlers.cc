// The SSH jump host tree: each procedure finds the caller's SSH jump host
// addon, asks its model (keys, guidance) or the world (bot assignments, which
// live on the bots), and wraps the answer. Mutations report the addon's
// public-key config_version with the caller's idempotency key and request ID.

#include "sim/model/ssh_jump_host_model.h"
#include "sim/service/handlers.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;

}  // namespace

// Registers the key procedures, the bot assignments and the connection guide. The handlers refer
// to the World, which must outlive them, but the helper lambdas model and keyMutation are locals
// of this function, so each handler takes them by copy.
void registerSshHandlers(ConnectServer& server, World& world) {
  World& w = world;
  // The model of the caller's SSH jump host addon named in the request.
  auto model = [&w](const Call& c, const std::string& addon) {
    return w.addonModel<SshJumpHostModel>(callerUser(w, c), addon);
  };

  server.handle("kelvo.v1.KelvoService.ListSSHKeys",
      [model](const Call& c, const v1::ListSSHKeysRequest& q) -> Result<v1::ListSSHKeysResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        v1::ListSSHKeysResponse r;
        // Copied, not moved: the loop sees the keys through const references, so the model's own
        // keys stay as they are.
        for (const auto& k : m->keys()) *r.add_keys() = k;
        // Reads carry the version too, so a client can compare it with the one a mutation
        // reported.
        r.set_config_version(m->configVersion());
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetSSHKey",
      [model](const Call& c, const v1::GetSSHKeyRequest& q) -> Result<v1::GetSSHKeyResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        v1::GetSSHKeyResponse r;
        TRY(*r.mutable_key(), m->key(q.key_id()));
        r.set_config_version(m->configVersion());
        return r;
      });
  // Ends a create or an update once the model has accepted the key. The auto parameter lets the
  // two different request types share it. The version is read here, after the change; taken before
  // the model call, it would be the old one.
  auto keyMutation = [&w](const Call& c, const auto& q, const SshJumpHostModel& m, v1::SSHKey key) {
    w.markChanged();
    v1::SSHKeyMutationResponse r;
    *r.mutable_key() = std::move(key);
    *r.mutable_mutation() = mutationMetadata(c, q, m.configVersion());
    return r;
  };
  server.handle("kelvo.v1.KelvoService.CreateSSHKey",
      [model, keyMutation](const Call& c, const v1::CreateSSHKeyRequest& q) -> Result<v1::SSHKeyMutationResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        TRY(v1::SSHKey k, m->createKey(q.key()));
        return keyMutation(c, q, *m, std::move(k));
      });
  server.handle("kelvo.v1.KelvoService.UpdateSSHKey",
      [model, keyMutation](const Call& c, const v1::UpdateSSHKeyRequest& q) -> Result<v1::SSHKeyMutationResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        TRY(v1::SSHKey k, m->updateKey(q.key()));
        return keyMutation(c, q, *m, std::move(k));
      });
  server.handle("kelvo.v1.KelvoService.DeleteSSHKey",
      [&w, model](const Call& c, const v1::DeleteSSHKeyRequest& q) -> Result<v1::MutationResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        // The version from the request goes along with the key ID for the model to judge. A
        // refusal returns here, before the world is marked changed.
        TRY_VOID(m->deleteKey(q.key_id(), q.version()));
        // A delete has no key to send back, so keyMutation does not fit and its steps are written
        // out.
        w.markChanged();
        return mutationResponse(c, q, m->configVersion());
      });

  // Assignments change the bot, never the key configuration: the answer
  // carries the config_version as it was.
  server.handle("kelvo.v1.KelvoService.AssignSSHBot",
      [&w, model](const Call& c, const v1::AssignSSHBotRequest& q) -> Result<v1::MutationResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        // The model lookup comes first although m is used only for the version: when it fails, the
        // call ends before any bot is touched.
        TRY_VOID(w.assignAddon(callerUser(w, c), q.bot_id(), q.addon_name()));
        return mutationResponse(c, q, m->configVersion());
      });
  server.handle("kelvo.v1.KelvoService.UnassignSSHBot",
      [&w, model](const Call& c, const v1::UnassignSSHBotRequest& q) -> Result<v1::MutationResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        TRY_VOID(w.unassignAddon(callerUser(w, c), q.bot_id(), q.addon_name()));
        return mutationResponse(c, q, m->configVersion());
      });

  server.handle("kelvo.v1.KelvoService.ListSSHReachableBots",
      [&w, model](const Call& c, const v1::ListSSHReachableBotsRequest& q) -> Result<v1::ListSSHReachableBotsResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        // The addon's record is needed beside its model, because reachableBot builds each entry
        // from the record and the bot together.
        TRY(v1::Addon addon, w.liveAddonRecord(callerUser(w, c), q.addon_name()));
        v1::ListSSHReachableBotsResponse r;
        // With no bots assigned the loop adds nothing, and the answer is an empty list, not an
        // error.
        for (const auto& b : w.botsAssignedTo(callerUser(w, c), q.addon_name()))
          *r.add_bots() = m->reachableBot(addon, b);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetSSHConnectionGuide",
      [&w, model](const Call& c, const v1::GetSSHConnectionGuideRequest& q)
          -> Result<v1::GetSSHConnectionGuideResponse> {
        TRY(SshJumpHostModel * m, model(c, q.addon_name()));
        TRY(v1::Addon addon, w.liveAddonRecord(callerUser(w, c), q.addon_name()));
        // The bot is looked up last, so when both names are wrong the addon's error is the one
        // reported.
        TRY(v1::Bot bot, w.botByNameOrUid(callerUser(w, c), q.bot_id()));
        return m->connectionGuide(addon, bot);
      });
}

}  // namespace kelvo::sim
