// The Git proxy tree: each procedure finds the caller's Git proxy addon,
// asks its model, and wraps the answer. Mutations mark the world changed (so
// the state file follows) and report the addon's new config_version with the
// caller's idempotency key and request ID.

#include "sim/model/git_proxy_model.h"
#include "sim/service/handlers.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;

// A bot named by its name or its UID, as the model knows it: by name.
Result<std::string> botName(World& w, const User& u, const std::string& id) {
  // The copy of the bot is local, so its name is returned by value. A failed lookup passes its
  // error on, and callers rely on the NotFound code in it.
  TRY(kelvo::v1::Bot bot, w.botByNameOrUid(u, id));
  return bot.meta().name();
}

}  // namespace

// The helper lambdas below are locals, so each handler captures its own copy of them; a reference
// would dangle once registration returns. Only the World is held by reference, and it must outlive
// the server.
void registerGitProxyHandlers(ConnectServer& server, World& world) {
  World& w = world;
  // The model of the caller's Git proxy addon named in the request.
  auto model = [&w](const Call& c, const std::string& addon) {
    // The lookup runs anew for each request, so no handler keeps a model pointer between calls,
    // during which the addon could be deleted. The caller's account is part of the lookup, and an
    // error here ends the call before the model is touched.
    return w.addonModel<GitProxyModel>(callerUser(w, c), addon);
  };

  // Credentials.
  server.handle("kelvo.v1.KelvoService.ListGitProxyCredentials",
      [model](const Call& c,
              const v1::ListGitProxyCredentialsRequest& q) -> Result<v1::ListGitProxyCredentialsResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        v1::ListGitProxyCredentialsResponse r;
        for (auto& x : m->credentials()) *r.add_credentials() = std::move(x);
        // The version comes from the same model as the list, so a client can tell which
        // configuration the list belongs to.
        r.set_config_version(m->configVersion());
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetGitProxyCredential",
      [model](const Call& c, const v1::GetGitProxyCredentialRequest& q) -> Result<v1::GetGitProxyCredentialResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        v1::GetGitProxyCredentialResponse r;
        // The result is assigned straight into the response's sub-message. If the lookup fails,
        // the early return discards the partly built response.
        TRY(*r.mutable_credential(), m->credential(q.credential_id()));
        r.set_config_version(m->configVersion());
        return r;
      });
  // Shared ending of the credential changes, to be called only once the model has accepted one.
  // The request is a generic parameter because each procedure has its own type; mutationMetadata
  // needs just its idempotency key and request ID. Nothing else of the request is copied, so a
  // secret sent with it does not come back in the answer.
  auto credentialMutation = [&w](const Call& c, const auto& q, GitProxyModel& m, v1::GitProxyCredentialMetadata meta) {
    // A refused change returns before it gets here, so it does not mark the world as changed.
    w.markChanged();
    v1::GitProxyCredentialMutationResponse r;
    *r.mutable_credential() = std::move(meta);
    *r.mutable_mutation() = mutationMetadata(c, q, m.configVersion());
    return r;
  };
  server.handle("kelvo.v1.KelvoService.CreateGitProxyCredential",
      [model, credentialMutation](const Call& c, const v1::CreateGitProxyCredentialRequest& q)
          -> Result<v1::GitProxyCredentialMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // The secret travels apart from the credential's description, and what the model returns
        // is metadata only.
        TRY(auto meta, m->createCredential(q.credential(), q.secret()));
        return credentialMutation(c, q, *m, std::move(meta));
      });
  server.handle("kelvo.v1.KelvoService.UpdateGitProxyCredential",
      [model, credentialMutation](const Call& c, const v1::UpdateGitProxyCredentialRequest& q)
          -> Result<v1::GitProxyCredentialMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        TRY(auto meta, m->updateCredential(q.credential(), q.secret()));
        return credentialMutation(c, q, *m, std::move(meta));
      });
  server.handle("kelvo.v1.KelvoService.RotateGitProxyCredential",
      [model, credentialMutation](const Call& c, const v1::RotateGitProxyCredentialRequest& q)
          -> Result<v1::GitProxyCredentialMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // The request's version goes to the model with the ID; the handler does not compare it
        // itself. Rotation sends no other settings of the credential, unlike an update.
        TRY(auto meta, m->rotateCredential(q.credential_id(), q.version(), q.secret()));
        return credentialMutation(c, q, *m, std::move(meta));
      });
  server.handle("kelvo.v1.KelvoService.RevokeGitProxyCredential",
      [model, credentialMutation](const Call& c, const v1::RevokeGitProxyCredentialRequest& q)
          -> Result<v1::GitProxyCredentialMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // Revoking still yields the credential's metadata, so it can share the ending of the other
        // credential changes, which a path rule's deletion cannot.
        TRY(auto meta, m->revokeCredential(q.credential_id(), q.version()));
        return credentialMutation(c, q, *m, std::move(meta));
      });

  // Path rules.
  server.handle("kelvo.v1.KelvoService.ListGitProxyPathRules",
      [model](const Call& c, const v1::ListGitProxyPathRulesRequest& q) -> Result<v1::ListGitProxyPathRulesResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // Unlike the credential list, this one can fail, so it is unwrapped into a local before
        // the response is built.
        TRY(auto rules, m->pathRules(q.credential_id()));
        v1::ListGitProxyPathRulesResponse r;
        for (auto& x : rules) *r.add_path_rules() = std::move(x);
        r.set_config_version(m->configVersion());
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetGitProxyPathRule",
      [model](const Call& c, const v1::GetGitProxyPathRuleRequest& q) -> Result<v1::GetGitProxyPathRuleResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        v1::GetGitProxyPathRuleResponse r;
        // A path rule is addressed by its credential and its own ID together.
        TRY(*r.mutable_path_rule(), m->pathRule(q.credential_id(), q.path_rule_id()));
        r.set_config_version(m->configVersion());
        return r;
      });
  // The same ending for path rules. The model has already made the change, so configVersion() read
  // here is the version after it, as the mutation record requires.
  auto ruleMutation = [&w](const Call& c, const auto& q, GitProxyModel& m, v1::GitProxyPathRule rule) {
    w.markChanged();
    v1::GitProxyPathRuleMutationResponse r;
    *r.mutable_path_rule() = std::move(rule);
    *r.mutable_mutation() = mutationMetadata(c, q, m.configVersion());
    return r;
  };
  server.handle("kelvo.v1.KelvoService.CreateGitProxyPathRule",
      [model, ruleMutation](
          const Call& c, const v1::CreateGitProxyPathRuleRequest& q) -> Result<v1::GitProxyPathRuleMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        TRY(auto rule, m->createPathRule(q.credential_id(), q.path_rule()));
        return ruleMutation(c, q, *m, std::move(rule));
      });
  server.handle("kelvo.v1.KelvoService.UpdateGitProxyPathRule",
      [model, ruleMutation](
          const Call& c, const v1::UpdateGitProxyPathRuleRequest& q) -> Result<v1::GitProxyPathRuleMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // The credential is named by the request and not taken from the rule; the rule's own ID
        // and new content travel inside path_rule().
        TRY(auto rule, m->updatePathRule(q.credential_id(), q.path_rule()));
        return ruleMutation(c, q, *m, std::move(rule));
      });
  server.handle("kelvo.v1.KelvoService.DeleteGitProxyPathRule",
      [&w, model](const Call& c, const v1::DeleteGitProxyPathRuleRequest& q) -> Result<v1::MutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // A deletion leaves no rule to return, so ruleMutation does not fit: the handler marks the
        // change itself and answers with the bare record. Both steps must stay after the delete,
        // or a refused one would count as a change and the record would show the old version.
        TRY_VOID(m->deletePathRule(q.credential_id(), q.path_rule_id(), q.version()));
        w.markChanged();
        return mutationResponse(c, q, m->configVersion());
      });

  // Access profiles and assignments.
  server.handle("kelvo.v1.KelvoService.ListGitProxyAccessProfiles",
      [model](const Call& c,
              const v1::ListGitProxyAccessProfilesRequest& q) -> Result<v1::ListGitProxyAccessProfilesResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        v1::ListGitProxyAccessProfilesResponse r;
        for (auto& x : m->profiles()) *r.add_profiles() = std::move(x);
        r.set_config_version(m->configVersion());
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetGitProxyAccessProfile",
      [model](const Call& c,
              const v1::GetGitProxyAccessProfileRequest& q) -> Result<v1::GetGitProxyAccessProfileResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        v1::GetGitProxyAccessProfileResponse r;
        // As with a single credential, an error drops the response before the version is set.
        TRY(*r.mutable_profile(), m->profile(q.profile_id()));
        r.set_config_version(m->configVersion());
        return r;
      });
  // The same ending for access profiles. Assigning and unassigning a bot use it too, because both
  // change a profile and answer with the whole of it.
  auto profileMutation = [&w](const Call& c, const auto& q, GitProxyModel& m, v1::GitProxyRepoAccessProfile p) {
    w.markChanged();
    v1::GitProxyAccessProfileMutationResponse r;
    *r.mutable_profile() = std::move(p);
    *r.mutable_mutation() = mutationMetadata(c, q, m.configVersion());
    return r;
  };
  server.handle("kelvo.v1.KelvoService.CreateGitProxyAccessProfile",
      [model, profileMutation](const Call& c, const v1::CreateGitProxyAccessProfileRequest& q)
          -> Result<v1::GitProxyAccessProfileMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        TRY(auto p, m->createProfile(q.profile()));
        return profileMutation(c, q, *m, std::move(p));
      });
  server.handle("kelvo.v1.KelvoService.UpdateGitProxyAccessProfile",
      [model, profileMutation](const Call& c, const v1::UpdateGitProxyAccessProfileRequest& q)
          -> Result<v1::GitProxyAccessProfileMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // The profile carries its own ID, so the request has no separate one to pass.
        TRY(auto p, m->updateProfile(q.profile()));
        return profileMutation(c, q, *m, std::move(p));
      });
  server.handle("kelvo.v1.KelvoService.DeleteGitProxyAccessProfile",
      [&w, model](const Call& c, const v1::DeleteGitProxyAccessProfileRequest& q) -> Result<v1::MutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // Follows the path rule deletion: delete first, then mark the change and read the new
        // version.
        TRY_VOID(m->deleteProfile(q.profile_id(), q.version()));
        w.markChanged();
        return mutationResponse(c, q, m->configVersion());
      });
  server.handle("kelvo.v1.KelvoService.AssignGitProxyBot",
      [&w, model, profileMutation](
          const Call& c, const v1::AssignGitProxyBotRequest& q) -> Result<v1::GitProxyAccessProfileMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // The model is given names, so an ID that is a UID is translated first. An unknown bot
        // ends the call here, before the profile is changed.
        TRY(std::string bot, botName(w, callerUser(w, c), q.bot_id()));
        TRY(auto p, m->assignBot(q.profile_id(), bot, q.profile_version()));
        return profileMutation(c, q, *m, std::move(p));
      });
  server.handle("kelvo.v1.KelvoService.UnassignGitProxyBot",
      [&w, model, profileMutation](
          const Call& c, const v1::UnassignGitProxyBotRequest& q) -> Result<v1::GitProxyAccessProfileMutationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        // A bot deleted since its assignment can still be unassigned by name.
        auto bot = botName(w, callerUser(w, c), q.bot_id());
        // Only NotFound goes on to the fallback. Other failures are returned, since they do not
        // show that the bot is gone.
        if (!bot && bot.error().code() != Code::NotFound) return fail(bot.error());
        // For a deleted bot "b1", the lookup holds NotFound and value_or passes "b1" itself. The
        // raw ID is then taken as a name, so a deleted bot's UID reaches the model untranslated.
        TRY(auto p, m->unassignBot(q.profile_id(), bot.value_or(q.bot_id()), q.profile_version()));
        return profileMutation(c, q, *m, std::move(p));
      });

  // Access.
  server.handle("kelvo.v1.KelvoService.GetGitProxyEffectiveAccess",
      [&w, model](const Call& c,
                  const v1::GetGitProxyEffectiveAccessRequest& q) -> Result<v1::GetGitProxyEffectiveAccessResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        TRY(std::string bot, botName(w, callerUser(w, c), q.bot_id()));
        v1::GetGitProxyEffectiveAccessResponse r;
        // The answer shows the resolved name, even when the request gave a UID.
        r.set_bot_id(bot);
        // A bot without any access entries gets a successful answer with an empty list, which
        // differs from the error for an unknown bot.
        for (auto& e : m->effectiveAccess(bot)) *r.add_access() = std::move(e);
        r.set_config_version(m->configVersion());
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CheckGitProxyAuthorization",
      [&w, model](const Call& c,
                  const v1::CheckGitProxyAuthorizationRequest& q) -> Result<v1::CheckGitProxyAuthorizationResponse> {
        TRY(GitProxyModel * m, model(c, q.addon_name()));
        TRY(std::string bot, botName(w, callerUser(w, c), q.bot_id()));
        // The model's answer is returned as it is, with no version added here. Nothing is marked
        // as changed, because this only asks a question. An unknown bot has already failed above,
        // so it shows up as an error and not as a denial.
        return m->checkAuthorization(bot, q.repository_path(), q.operation());
      });
}

}  // namespace kelvo::sim
