// The MCP proxy tree: each procedure finds the caller's MCP proxy addon, asks
// its model, and wraps the answer. Mutations mark the world changed (so the
// state file follows) and report the addon's new config_version with the
// caller's idempotency key and request ID. A readiness check that has to
// wait does so through waitFor, on the platform's clock.

#include <algorithm>

#include "sim/model/mcp_proxy_model.h"
#include "sim/service/handlers.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;

// The longest server-side readiness wait, whatever a request asks for.
constexpr int32_t kMaxWaitMs = 60'000;

// What the handlers below share. Each handler holds its own copy of this struct, but the copy
// contains references, so the World and the clock must outlive the handlers. The response builders
// mark the world changed without asking whether anything did change, so call them only after the
// model has accepted a mutation.
struct Tree {
  World& w;
  const SimClock& clock;
  std::chrono::milliseconds connect_time;

  // Pairs the present clock reading with the fixed connect time. Call it anew for each request or
  // poll, since a kept value would stand still while the platform moves on.
  McpProxyTime at() const { return {clock.now(), connect_time}; }
  // The addon is looked up under the calling user, so the same addon name from two callers is
  // resolved separately for each.
  Result<McpProxyModel*> model(const Call& c, const std::string& addon) const {
    return w.addonModel<McpProxyModel>(callerUser(w, c), addon);
  }
  // A bot named by its name or UID, as the model knows it: by name.
  Result<std::string> bot(const Call& c, const std::string& id) const {
    // The record is fetched only for its name, so a request with the UID and one with the name
    // reach the model as the same bot.
    TRY(v1::Bot b, w.botByNameOrUid(callerUser(w, c), id));
    return b.meta().name();
  }
  // Marks the world changed and reports the change.
  template <class Req>
  v1::MutationMetadata changed(const Call& c, const Req& q, const McpProxyModel& m) const {
    // The model has already made the change when this runs, so configVersion() below gives the
    // version after it. Metadata built before the model call would report the old one.
    w.markChanged();
    return mutationMetadata(c, q, m.configVersion());
  }
  // For changes with no object to send back, such as deletes, revokes and tool reviews.
  template <class Req>
  v1::MutationResponse bare(const Call& c, const Req& q, const McpProxyModel& m) const {
    w.markChanged();
    return mutationResponse(c, q, m.configVersion());
  }
  // Goes through changed(), as do profile() and token() below, so a handler that returns one of
  // these has no need to mark the world itself.
  template <class Req>
  v1::MCPProxyUpstreamMutationResponse upstream(const Call& c, const Req& q, const McpProxyModel& m,
                                                v1::MCPProxyUpstream u) const {
    v1::MCPProxyUpstreamMutationResponse r;
    *r.mutable_upstream() = std::move(u);
    *r.mutable_mutation() = changed(c, q, m);
    return r;
  }
  template <class Req>
  v1::MCPProxyProfileMutationResponse profile(const Call& c, const Req& q, const McpProxyModel& m,
                                              v1::MCPProxyProfile p) const {
    v1::MCPProxyProfileMutationResponse r;
    *r.mutable_profile() = std::move(p);
    *r.mutable_mutation() = changed(c, q, m);
    return r;
  }
  // Create and rotate both end here, the one place that fills token_value; the list and get
  // handlers send only the token message.
  template <class Req>
  v1::MCPProxyTokenMutationResponse token(const Call& c, const Req& q, const McpProxyModel& m,
                                          McpProxyModel::IssuedToken issued) const {
    v1::MCPProxyTokenMutationResponse r;
    *r.mutable_token() = std::move(issued.token);
    r.set_token_value(std::move(issued.value));
    *r.mutable_mutation() = changed(c, q, m);
    return r;
  }
};

// Registers the upstreams, their tools and the secrets. The handlers share one shape: find the
// model, call it, wrap the result. A failed TRY returns the error at once, so a refused mutation
// never reaches the helper that marks the world changed. The lambdas capture t by copy because the
// Tree passed in is a local of registerMcpProxyHandlers and is gone by the time later calls
// arrive.
void registerUpstreams(ConnectServer& server, const Tree& t) {
  server.handle("kelvo.v1.KelvoService.ListMCPProxyUpstreams",
      [t](const Call& c, const v1::ListMCPProxyUpstreamsRequest& q) -> Result<v1::ListMCPProxyUpstreamsResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::ListMCPProxyUpstreamsResponse r;
        // Entries are moved out of the list being walked, which suits only a list made for this
        // call; a reference to the model's own storage would be emptied by it.
        for (auto& u : m->upstreams(t.at())) *r.add_upstreams() = std::move(u);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetMCPProxyUpstream",
      [t](const Call& c, const v1::GetMCPProxyUpstreamRequest& q) -> Result<v1::GetMCPProxyUpstreamResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::GetMCPProxyUpstreamResponse r;
        TRY(*r.mutable_upstream(), m->upstream(q.upstream_name(), t.at()));
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CreateMCPProxyUpstream",
      [t](const Call& c, const v1::CreateMCPProxyUpstreamRequest& q) -> Result<v1::MCPProxyUpstreamMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto u, m->createUpstream(q.upstream(), t.at()));
        return t.upstream(c, q, *m, std::move(u));
      });
  server.handle("kelvo.v1.KelvoService.UpdateMCPProxyUpstream",
      [t](const Call& c, const v1::UpdateMCPProxyUpstreamRequest& q) -> Result<v1::MCPProxyUpstreamMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto u, m->updateUpstream(q.upstream(), t.at()));
        return t.upstream(c, q, *m, std::move(u));
      });
  server.handle("kelvo.v1.KelvoService.DeleteMCPProxyUpstream",
      [t](const Call& c, const v1::DeleteMCPProxyUpstreamRequest& q) -> Result<v1::MutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY_VOID(m->deleteUpstream(q.upstream_name(), t.at()));
        return t.bare(c, q, *m);
      });
  server.handle("kelvo.v1.KelvoService.ControlMCPProxyUpstream",
      [t](const Call& c, const v1::ControlMCPProxyUpstreamRequest& q) -> Result<v1::MCPProxyUpstreamMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto u, m->controlUpstream(q.upstream_name(), q.action(), t.at()));
        return t.upstream(c, q, *m, std::move(u));
      });

  server.handle("kelvo.v1.KelvoService.ListMCPProxyTools",
      [t](const Call& c, const v1::ListMCPProxyToolsRequest& q) -> Result<v1::ListMCPProxyToolsResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto tools, m->tools(q.upstream_name(), t.at()));
        v1::ListMCPProxyToolsResponse r;
        for (auto& x : tools) *r.add_tools() = std::move(x);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.ReviewMCPProxyTools",
      [t](const Call& c, const v1::ReviewMCPProxyToolsRequest& q) -> Result<v1::MutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        // Copies the protobuf repeated field into a vector for the model. An empty list is passed
        // on as it is, without an error here.
        std::vector<std::string> names(q.tool_names().begin(), q.tool_names().end());
        TRY_VOID(m->reviewTools(q.upstream_name(), q.action(), names, t.at()));
        return t.bare(c, q, *m);
      });

  server.handle("kelvo.v1.KelvoService.ListMCPProxySecrets",
      [t](const Call& c, const v1::ListMCPProxySecretsRequest& q) -> Result<v1::ListMCPProxySecretsResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::ListMCPProxySecretsResponse r;
        for (auto& s : m->secrets()) *r.add_secrets() = std::move(s);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.PutMCPProxySecret",
      [t](const Call& c, const v1::PutMCPProxySecretRequest& q) -> Result<v1::MCPProxySecretMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::MCPProxySecretMutationResponse r;
        // This has to come before changed(): a refused secret must leave the world unmarked, and
        // the metadata must carry the version after the change.
        TRY(*r.mutable_secret(), m->putSecret(q.name(), q.value(), t.at()));
        *r.mutable_mutation() = t.changed(c, q, *m);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.DeleteMCPProxySecret",
      [t](const Call& c, const v1::DeleteMCPProxySecretRequest& q) -> Result<v1::MutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY_VOID(m->deleteSecret(q.name()));
        return t.bare(c, q, *m);
      });
}

// Registers the profiles and the tokens. Reading, creating or updating a profile takes t.at(), the
// clock reading with the connect time, while creating or rotating a token takes the clock reading
// alone.
void registerProfilesAndTokens(ConnectServer& server, const Tree& t) {
  server.handle("kelvo.v1.KelvoService.ListMCPProxyProfiles",
      [t](const Call& c, const v1::ListMCPProxyProfilesRequest& q) -> Result<v1::ListMCPProxyProfilesResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::ListMCPProxyProfilesResponse r;
        for (auto& p : m->profiles(t.at())) *r.add_profiles() = std::move(p);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetMCPProxyProfile",
      [t](const Call& c, const v1::GetMCPProxyProfileRequest& q) -> Result<v1::GetMCPProxyProfileResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::GetMCPProxyProfileResponse r;
        TRY(*r.mutable_profile(), m->profile(q.profile_name(), t.at()));
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CreateMCPProxyProfile",
      [t](const Call& c, const v1::CreateMCPProxyProfileRequest& q) -> Result<v1::MCPProxyProfileMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto p, m->createProfile(q.profile(), t.at()));
        return t.profile(c, q, *m, std::move(p));
      });
  server.handle("kelvo.v1.KelvoService.UpdateMCPProxyProfile",
      [t](const Call& c, const v1::UpdateMCPProxyProfileRequest& q) -> Result<v1::MCPProxyProfileMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto p, m->updateProfile(q.profile(), t.at()));
        return t.profile(c, q, *m, std::move(p));
      });
  server.handle("kelvo.v1.KelvoService.DeleteMCPProxyProfile",
      [t](const Call& c, const v1::DeleteMCPProxyProfileRequest& q) -> Result<v1::MutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY_VOID(m->deleteProfile(q.profile_name()));
        return t.bare(c, q, *m);
      });

  server.handle("kelvo.v1.KelvoService.ListMCPProxyTokens",
      [t](const Call& c, const v1::ListMCPProxyTokensRequest& q) -> Result<v1::ListMCPProxyTokensResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::ListMCPProxyTokensResponse r;
        for (auto& x : m->tokens()) *r.add_tokens() = std::move(x);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.GetMCPProxyToken",
      [t](const Call& c, const v1::GetMCPProxyTokenRequest& q) -> Result<v1::GetMCPProxyTokenResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        v1::GetMCPProxyTokenResponse r;
        TRY(*r.mutable_token(), m->token(q.token_name()));
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CreateMCPProxyToken",
      [t](const Call& c, const v1::CreateMCPProxyTokenRequest& q) -> Result<v1::MCPProxyTokenMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        // The whole request goes in, unlike createProfile, which gets a nested message, so the
        // model reads the new token's settings from the request's own fields.
        TRY(auto issued, m->createToken(q, t.clock.now()));
        return t.token(c, q, *m, std::move(issued));
      });
  server.handle("kelvo.v1.KelvoService.RotateMCPProxyToken",
      [t](const Call& c, const v1::RotateMCPProxyTokenRequest& q) -> Result<v1::MCPProxyTokenMutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(auto issued, m->rotateToken(q.token_name(), t.clock.now()));
        return t.token(c, q, *m, std::move(issued));
      });
  server.handle("kelvo.v1.KelvoService.RevokeMCPProxyToken",
      [t](const Call& c, const v1::RevokeMCPProxyTokenRequest& q) -> Result<v1::MutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY_VOID(m->revokeToken(q.token_name()));
        return t.bare(c, q, *m);
      });
}

// Registers the procedures that tie bots to profiles and report what a bot can reach. The
// readiness check is the one call in this group that may answer later instead of at once.
void registerAccess(ConnectServer& server, const Tree& t) {
  server.handle("kelvo.v1.KelvoService.AssignMCPProxyBot",
      [t](const Call& c, const v1::AssignMCPProxyBotRequest& q) -> Result<v1::MCPProxyBotAssignmentResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(std::string bot, t.bot(c, q.bot_id()));
        TRY(auto a, m->assignBot(q.profile_name(), bot, t.clock.now()));
        v1::MCPProxyBotAssignmentResponse r;
        // The resolved name, even when the request named the bot by its UID.
        r.set_bot_id(bot);
        for (auto& p : a.profile_names) r.add_profile_names(std::move(p));
        r.set_token_name(a.token_name);
        *r.mutable_mutation() = t.changed(c, q, *m);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.UnassignMCPProxyBot",
      [t](const Call& c, const v1::UnassignMCPProxyBotRequest& q) -> Result<v1::MutationResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        // A bot deleted since its assignment can still be unassigned by name.
        auto bot = t.bot(c, q.bot_id());
        // Only NotFound is let through, and the ID as sent then serves as the name: for a deleted
        // bot "web", unassignBot receives "web". Any other failure ends the call before a change
        // is made.
        if (!bot && bot.error().code() != Code::NotFound) return fail(bot.error());
        TRY_VOID(m->unassignBot(q.profile_name(), bot.value_or(q.bot_id())));
        return t.bare(c, q, *m);
      });
  server.handle("kelvo.v1.KelvoService.GetMCPProxyEffectiveAccess",
      [t](const Call& c,
          const v1::GetMCPProxyEffectiveAccessRequest& q) -> Result<v1::GetMCPProxyEffectiveAccessResponse> {
        TRY(McpProxyModel * m, t.model(c, q.addon_name()));
        TRY(std::string bot, t.bot(c, q.bot_id()));
        return m->effectiveAccess(bot, t.at());
      });
  // The check is made again as the platform moves on, until the tools are
  // ready, something stands in the way that waiting cannot remove, or the
  // wait (on the platform's clock) has lasted wait_ms.
  server.handle("kelvo.v1.KelvoService.CheckMCPProxyReadiness",
      [t](const Call& c, const v1::CheckMCPProxyReadinessRequest& q) -> Result<v1::CheckMCPProxyReadinessResponse> {
        // Refuses an unknown addon before any waiting starts. The model pointer is not kept, as
        // each poll looks it up again.
        TRY_VOID(t.model(c, q.addon_name()));
        TRY(std::string bot, t.bot(c, q.bot_id()));
        if (q.wait_ms() < 0) return fail(Error::connect(Code::InvalidArgument, "wait_ms must not be negative"));
        // A wait_ms of 90000 becomes 60000 and 5000 stays 5000. With 0, the first poll already
        // gives the final answer.
        std::chrono::milliseconds wait(std::min(q.wait_ms(), kMaxWaitMs));
        std::vector<v1::MCPProxyRequiredTool> required(q.tools().begin(), q.tools().end());
        // The poll returns nullopt for "not yet" and a Result, good or bad, to finish. It owns
        // copies of the caller's ID and the request's data, so it does not depend on how long c
        // and q live. The start time is read once, at capture, and later polls measure from it.
        Poll<v1::CheckMCPProxyReadinessResponse> poll =
            [t, user = c.caller.user_id, addon = q.addon_name(), bot, required, wait,
             started = t.clock.now()]() -> std::optional<Result<v1::CheckMCPProxyReadinessResponse>> {
          // The account and the addon are looked up on each poll because either may go away during
          // the wait. callerUser would throw for a missing account, which is a bug at the start of
          // a call but an ordinary outcome here.
          const User* u = t.w.users().byId(user);
          if (!u) return fail(Error::connect(Code::Unauthenticated, "the account is gone"));
          auto m = t.w.addonModel<McpProxyModel>(*u, addon);
          if (!m) return fail(m.error());
          // One instant serves the check, the elapsed time and checked_at, so the parts of the
          // answer agree.
          McpProxyTime at = t.at();
          auto r = (*m)->readiness(addon, bot, required, at);
          if (!r) return fail(r.error());
          auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(at.now - started);
          // Both conditions must hold to go on waiting. With a wait of 5000 ms, 4990 elapsed means
          // another poll, while exactly 5000 returns whatever state was found, ready or not.
          if (r->worth_waiting && waited < wait) return std::nullopt;
          r->response.set_checked_at(rfc3339(at.now));
          // A poll can land past the limit: 5030 ms elapsed with a wait of 5000 is reported as
          // 5000. The lower bound turns a negative span into 0, and the cap of 60000 keeps the
          // cast in range.
          r->response.set_waited_ms(static_cast<int32_t>(std::clamp(waited, std::chrono::milliseconds(0), wait).count()));
          return std::move(r->response);
        };
        return waitFor(c, std::move(poll));
      });
}

}  // namespace

// The connect time is fixed here for as long as the handlers live, since each of them copies t.
void registerMcpProxyHandlers(ConnectServer& server, World& world, const SimClock& clock,
                              std::chrono::milliseconds upstream_connect_time) {
  Tree t{world, clock, upstream_connect_time};
  registerUpstreams(server, t);
  registerProfilesAndTokens(server, t);
  registerAccess(server, t);
}

}  // namespace kelvo::sim
