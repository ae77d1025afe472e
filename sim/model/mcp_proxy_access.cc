// Who may use an MCP proxy's tools: limited-tool profiles, scoped tokens,
// the profiles assigned to bots, and what a bot can use and whether the
// tools it requires are ready.

#include <algorithm>

#include "core/duration.h"
#include "core/quote.h"
#include "sim/model/digest.h"
#include "sim/model/mcp_proxy_model.h"
#include "sim/model/mcp_proxy_rules.h"
#include "sim/model/random_text.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;
using mcp::checkName;
using mcp::invalid;
using mcp::notFound;
using mcp::precondition;

// These are both the permissions createToken() accepts and the full set that assignBot() puts on a
// bot's token.
constexpr const char* kTiers[] = {"read", "write", "destructive"};
constexpr const char* kTokenPrefix = "kmcp_";
// The count includes the five characters of kTokenPrefix, so seven random characters of a value
// are shown.
constexpr size_t kShownPrefix = 12;  // of a token value, enough to tell tokens apart

// std::begin and std::end let one helper search plain arrays such as kTiers, vectors and protobuf
// repeated fields alike.
template <class List>
bool contains(const List& list, const std::string& s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Appends `s` unless it is there already: repeated names in a request are
// one name.
template <class List>
void addOnce(List& list, const std::string& s) {
  if (!contains(list, s)) *list.Add() = s;
}

// A pin names a hash with or without its "sha256:" label.
bool pinMatches(const std::string& pin, const std::string& hash) { return pin == hash || "sha256:" + pin == hash; }

// The addon goes last, and callers append what follows it: "upstream enable" on addon a for
// upstream u becomes "kelvo addon mcpproxy upstream enable a u". An empty addon leaves the
// placeholder ADDON for the reader to fill in.
std::string command(const std::string& addon, const std::string& rest) {
  return "kelvo addon mcpproxy " + rest + " " + (addon.empty() ? "ADDON" : addon);
}

}  // namespace

// ---- profiles

Result<v1::MCPProxyProfile*> McpProxyModel::findProfile(const std::string& name) {
  if (name.empty()) return fail(invalid("profile name is required"));
  // The pointer leads into profiles_ itself, so it holds only until a profile is added or removed.
  for (auto& p : profiles_)
    if (p.name() == name) return &p;
  return fail(notFound("profile", name));
}

// Builds a fresh profile from the name, upstreams and tool selections alone, so an
// effective_tool_count sent by the caller is dropped. Nothing in the model changes, and the
// callers store the result only once the whole input has passed.
Result<v1::MCPProxyProfile> McpProxyModel::checkedProfile(const v1::MCPProxyProfile& in) const {
  TRY_VOID(checkName("profile", in.name()));
  auto known = [&](const std::string& u) {
    return std::any_of(upstreams_.begin(), upstreams_.end(), [&](const Upstream& x) { return x.name == u; });
  };
  v1::MCPProxyProfile p;
  p.set_name(in.name());
  for (const auto& u : in.upstream_names()) {
    if (!known(u)) return fail(notFound("upstream", u));
    addOnce(*p.mutable_upstream_names(), u);
  }
  // Sorted, so the first fault reported does not depend on the map's order.
  std::map<std::string, v1::MCPProxyToolSelection> selections(in.tools().begin(), in.tools().end());
  for (const auto& [u, selection] : selections) {
    if (!known(u)) return fail(notFound("upstream", u));
    // Left in, an empty selection would reach allowance() as an empty list, which grants no tool
    // at all, whereas an upstream with no selection grants all of its tools.
    if (selection.tool_names_size() == 0)
      return fail(invalid("the tools selected on upstream " + goQuote(u) +
                          " are empty: name at least one, or leave the upstream out of the tools"));
    auto& out = (*p.mutable_tools())[u];
    for (const auto& tool : selection.tool_names()) {
      if (tool.empty()) return fail(invalid("a tool name selected on upstream " + goQuote(u) + " is empty"));
      addOnce(*out.mutable_tool_names(), tool);
    }
  }
  return p;
}

// Merges the profiles into one map from upstream to allowed tools, where nullopt means every tool
// and a list means just those named. Grants only add up: if one profile selects tool x on upstream
// u and another names u without a selection, the result for u is nullopt, whichever comes first.
McpProxyModel::Allowance McpProxyModel::allowance(const std::vector<std::string>& profile_names) const {
  Allowance a;
  for (const auto& name : profile_names) {
    auto p = std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& x) { return x.name() == name; });
    if (p == profiles_.end()) continue;
    // A selection narrows its own profile, so an upstream that appears in both upstream_names and
    // tools is left to the loop below. The plain assignment is deliberate in effect: it widens a
    // list that an earlier profile may have put there.
    for (const auto& u : p->upstream_names())
      if (!p->tools().contains(u)) a[u] = std::nullopt;
    for (const auto& [u, selection] : p->tools()) {
      auto it = a.find(u);
      if (it == a.end()) it = a.emplace(u, std::vector<std::string>{}).first;
      if (!it->second) continue;  // another profile allows all of them
      for (const auto& tool : selection.tool_names())
        if (!contains(*it->second, tool)) it->second->push_back(tool);
    }
  }
  return a;
}

// effective_tool_count: the allowed tools that a bot could call now, as far
// as the configuration goes (found, approved, not denied by trust mode).
v1::MCPProxyProfile McpProxyModel::profileView(const v1::MCPProxyProfile& p) const {
  // The count is set on a copy, which keeps this derived number out of the stored profile that
  // updateProfile() compares against.
  v1::MCPProxyProfile out = p;
  int32_t count = 0;
  // allowance() looks the profile up by name in profiles_, so the profile must already be stored;
  // otherwise its count would be 0.
  for (const auto& [name, tools] : allowance({p.name()})) {
    auto u = std::find_if(upstreams_.begin(), upstreams_.end(), [&](const Upstream& x) { return x.name == name; });
    if (u == upstreams_.end()) continue;
    for (const auto& tool : u->tools) {
      if (tools && !contains(*tools, tool.name)) continue;
      v1::MCPProxyTool shown = toolView(*u, tool);
      if (shown.approval_status() == "approved" && !shown.config_denied()) ++count;
    }
  }
  out.set_effective_tool_count(count);
  return out;
}

std::vector<v1::MCPProxyProfile> McpProxyModel::profiles(const McpProxyTime& t) {
  // settle() runs before anything is read, as in the other methods here that take a McpProxyTime,
  // so the views reflect the state it leaves behind.
  settle(t);
  std::vector<v1::MCPProxyProfile> out;
  for (const auto& p : profiles_) out.push_back(profileView(p));
  return out;
}

Result<v1::MCPProxyProfile> McpProxyModel::profile(const std::string& name, const McpProxyTime& t) {
  settle(t);
  TRY(v1::MCPProxyProfile * p, findProfile(name));
  return profileView(*p);
}

Result<v1::MCPProxyProfile> McpProxyModel::createProfile(const v1::MCPProxyProfile& in, const McpProxyTime& t) {
  settle(t);
  TRY(v1::MCPProxyProfile p, checkedProfile(in));
  // A failed lookup is the good case here: it means that the name is free.
  if (findProfile(p.name())) return fail(mcp::exists("profile", p.name()));
  profiles_.push_back(std::move(p));
  changed();
  // p has been moved from by now, so the view is built from the stored element.
  return profileView(profiles_.back());
}

Result<v1::MCPProxyProfile> McpProxyModel::updateProfile(const v1::MCPProxyProfile& in, const McpProxyTime& t) {
  settle(t);
  // The name is the key, so an update cannot rename a profile, and an unknown name is reported
  // before any fault in the upstreams or tools.
  TRY(v1::MCPProxyProfile * current, findProfile(in.name()));
  TRY(v1::MCPProxyProfile p, checkedProfile(in));
  // Only a differing serialization replaces the profile and calls changed(). The order of names
  // counts as a difference, since they are repeated fields.
  if (p.SerializeAsString() != current->SerializeAsString()) {
    *current = std::move(p);
    changed();
  }
  return profileView(*current);
}

Result<void> McpProxyModel::deleteProfile(const std::string& name) {
  TRY(v1::MCPProxyProfile * p, findProfile(name));
  // Profiles are referred to by name, so removing one still in use would leave a dangling name,
  // which allowance() silently skips.
  for (const auto& [bot, access] : bots_) {
    if (contains(access.profiles, name))
      return fail(precondition("profile " + goQuote(name) + " is assigned to bot " + goQuote(bot) +
                               "; unassign it first"));
  }
  // Bot tokens are passed over because their profile list mirrors the bot's own, which the loop
  // above has checked. Revoked tokens do not block the removal: they can be neither used nor
  // rotated again.
  for (const auto& tok : tokens_) {
    if (tok.bot.empty() && !tok.meta.revoked() && contains(tok.meta.access_profiles(), name))
      return fail(precondition("profile " + goQuote(name) + " constrains token " + goQuote(tok.meta.name()) +
                               "; revoke the token first"));
  }
  // Turns the pointer from findProfile() back into an index, which works because it points into
  // the vector's own storage.
  profiles_.erase(profiles_.begin() + (p - profiles_.data()));
  changed();
  return {};
}

// ---- tokens

Result<McpProxyModel::Token*> McpProxyModel::findToken(const std::string& name) {
  if (name.empty()) return fail(invalid("token name is required"));
  // Revoked tokens and those managed for bots are found too, so their names stay taken for
  // createToken(). The pointer holds only until tokens_ gains or loses an element.
  for (auto& tok : tokens_)
    if (tok.meta.name() == name) return &tok;
  return fail(notFound("token", name));
}

std::vector<v1::MCPProxyToken> McpProxyModel::tokens() const {
  std::vector<v1::MCPProxyToken> out;
  // Only the metadata is copied out; the digest stays inside the model.
  for (const auto& tok : tokens_) out.push_back(tok.meta);
  return out;
}

Result<v1::MCPProxyToken> McpProxyModel::token(const std::string& name) const {
  if (name.empty()) return fail(invalid("token name is required"));
  for (const auto& tok : tokens_)
    if (tok.meta.name() == name) return tok.meta;
  return fail(notFound("token", name));
}

// A fresh value for the token: only its digest and its first characters stay.
std::string McpProxyModel::issue(Token& tok, TimePoint now) {
  std::string value = kTokenPrefix + randomToken(32);
  // Overwriting the digest is what retires the previous value on rotation, since useToken() finds
  // tokens by digest alone.
  tok.digest = sha256Digest(value);
  tok.meta.set_token_prefix(value.substr(0, kShownPrefix));
  // The lifetime is kept as a duration, so each issue starts it anew: a 24h token rotated after 10
  // hours runs for 24 hours from the rotation.
  if (tok.lifetime)
    tok.meta.set_expires_at(rfc3339(now + *tok.lifetime));
  else
    tok.meta.clear_expires_at();
  // This is the one chance to pass the value on, as it cannot be recovered from the digest.
  return value;
}

Result<McpProxyModel::IssuedToken> McpProxyModel::createToken(const v1::CreateMCPProxyTokenRequest& req,
                                                              TimePoint now) {
  TRY_VOID(checkName("token", req.name()));
  if (findToken(req.name())) return fail(mcp::exists("token", req.name()));
  // The token is assembled locally and joins tokens_ only at the end, so a request refused halfway
  // leaves the model untouched.
  Token tok;
  tok.meta.set_name(req.name());
  for (const auto& u : req.allowed_upstream_names()) {
    if (!std::any_of(upstreams_.begin(), upstreams_.end(), [&](const Upstream& x) { return x.name == u; }))
      return fail(notFound("upstream", u));
    addOnce(*tok.meta.mutable_allowed_upstream_names(), u);
  }
  for (const auto& perm : req.permissions()) {
    if (!contains(kTiers, perm))
      return fail(invalid("invalid permission " + goQuote(perm) + ": use read, write, or destructive"));
    addOnce(*tok.meta.mutable_permissions(), perm);
  }
  // A request without permissions gets the narrowest tier rather than a token with none.
  if (tok.meta.permissions_size() == 0) tok.meta.add_permissions("read");
  for (const auto& name : req.access_profiles()) {
    if (!findProfile(name)) return fail(notFound("profile", name));
    addOnce(*tok.meta.mutable_access_profiles(), name);
  }
  // An empty expires_in means the same as "never": the lifetime stays unset and issue() clears the
  // expiry.
  if (req.expires_in() != "never" && !req.expires_in().empty()) {
    auto d = parseDuration(req.expires_in());
    if (!d || d->count() <= 0)
      return fail(invalid("invalid expires_in " + goQuote(req.expires_in()) +
                          ": use never or a positive duration such as 24h"));
    // Rounding up keeps a positive lifetime positive: half a millisecond becomes 1 ms, where
    // truncation would give 0.
    tok.lifetime = std::chrono::ceil<std::chrono::milliseconds>(*d);
  }
  tok.meta.set_created_at(rfc3339(now));
  // The lifetime must be set before this call, because issue() derives expires_at from it.
  std::string value = issue(tok, now);
  tokens_.push_back(std::move(tok));
  changed();
  return IssuedToken{tokens_.back().meta, std::move(value)};
}

Result<McpProxyModel::IssuedToken> McpProxyModel::rotateToken(const std::string& name, TimePoint now) {
  TRY(Token * tok, findToken(name));
  // A non-empty bot marks a token that lives and dies with the bot's assignments, so it is not
  // rotated by hand.
  if (!tok->bot.empty())
    return fail(precondition("token " + goQuote(name) + " is managed for bot " + goQuote(tok->bot) +
                             ": assign or unassign its profiles instead"));
  // issue() does not clear the revoked flag, so a new value would be refused on first use.
  if (tok->meta.revoked()) return fail(precondition("token " + goQuote(name) + " is revoked"));
  std::string value = issue(*tok, now);
  changed();
  return IssuedToken{tok->meta, std::move(value)};
}

Result<void> McpProxyModel::revokeToken(const std::string& name) {
  TRY(Token * tok, findToken(name));
  if (!tok->bot.empty())
    return fail(precondition("token " + goQuote(name) + " is managed for bot " + goQuote(tok->bot) +
                             ": unassign its profiles instead"));
  // Revoking twice succeeds without counting as another change.
  if (tok->meta.revoked()) return {};
  // The record stays in tokens_, so useToken() can answer that the token is revoked instead of
  // unknown, and its name cannot be reused.
  tok->meta.set_revoked(true);
  changed();
  return {};
}

// Resolves a presented value to its token's metadata by hashing it and matching the digest.
// Permissions, upstreams and profiles are not checked here; the caller gets them in the returned
// metadata.
Result<v1::MCPProxyToken> McpProxyModel::useToken(const std::string& value, TimePoint now) {
  std::string digest = sha256Digest(value);
  auto tok = std::find_if(tokens_.begin(), tokens_.end(), [&](const Token& x) { return x.digest == digest; });
  if (tok == tokens_.end()) return fail(Error::connect(Code::Unauthenticated, "unknown MCP proxy token"));
  const std::string& name = tok->meta.name();
  if (tok->meta.revoked()) return fail(Error::connect(Code::Unauthenticated, "token " + goQuote(name) + " is revoked"));
  // The expiry instant itself is already too late: a token that expires at 13:00:00 is refused at
  // 13:00:00.
  if (auto until = parseRfc3339(tok->meta.expires_at()); until && now >= *until)
    return fail(Error::connect(Code::Unauthenticated, "token " + goQuote(name) + " has expired"));
  // Recording a use is not a configuration change, so changed() is not called.
  tok->meta.set_last_used_at(rfc3339(now));
  return tok->meta;
}

// ---- bots

Result<McpProxyModel::Assignment> McpProxyModel::assignBot(const std::string& profile, const std::string& bot,
                                                           TimePoint now) {
  TRY_VOID(findProfile(profile));
  // This has to precede the bots_ lookup below, which inserts an entry for a bot it does not know;
  // a refused call would otherwise leave one behind.
  if (bot.empty()) return fail(invalid("bot ID is required"));
  BotAccess& access = bots_[bot];
  bool change = !contains(access.profiles, profile);
  if (change) access.profiles.push_back(profile);
  // The first assignment creates the bot's token, and later ones reuse it. It has no lifetime and
  // so no expiry, and it carries all three tiers, so its permissions do not narrow what the
  // profiles allow.
  if (access.token.empty()) {
    Token tok;
    tok.bot = bot;
    tok.meta.set_name("bot:" + bot);
    for (const char* tier : kTiers) tok.meta.add_permissions(tier);
    tok.meta.set_created_at(rfc3339(now));
    issue(tok, now);  // the platform hands the value to the bot; nobody else sees it
    access.token = tok.meta.name();
    tokens_.push_back(std::move(tok));
  }
  // Looked up only after the push_back above, which may move the tokens in memory.
  TRY(Token * tok, findToken(access.token));
  // The whole list is replaced, so the token's profiles match the bot's in content and order.
  tok->meta.mutable_access_profiles()->Assign(access.profiles.begin(), access.profiles.end());
  if (change) changed();
  return Assignment{access.profiles, access.token};
}

Result<void> McpProxyModel::unassignBot(const std::string& profile, const std::string& bot) {
  TRY_VOID(findProfile(profile));
  if (bot.empty()) return fail(invalid("bot ID is required"));
  auto it = bots_.find(bot);
  // Unassigning a profile that the bot does not have succeeds and changes nothing, while an
  // unknown profile was already refused above.
  if (it == bots_.end() || !contains(it->second.profiles, profile)) return {};
  BotAccess& access = it->second;
  std::erase(access.profiles, profile);
  if (access.profiles.empty()) {
    // With the last profile gone the token is deleted outright, so its value stops working, and a
    // later assignment issues a new one. The token goes before the bot's entry because access
    // refers into that entry.
    std::erase_if(tokens_, [&](const Token& x) { return x.meta.name() == access.token; });
    bots_.erase(it);
  } else if (auto tok = findToken(access.token)) {
    (*tok)->meta.mutable_access_profiles()->Assign(access.profiles.begin(), access.profiles.end());
  }
  changed();
  return {};
}

// ---- access and readiness

McpProxyModel::ToolState McpProxyModel::toolState(const std::string& addon, const Upstream& u,
                                                  const std::string& name, TimePoint now) const {
  // The branches below are in order of precedence and the first match wins, with faults of the
  // upstream ahead of those of the tool. A blocked tool on a disabled upstream is thus reported as
  // upstream_disabled.
  ToolState s;
  auto tool = std::find_if(u.tools.begin(), u.tools.end(), [&](const Tool& x) { return x.name == name; });
  // Set even when the upstream turns out to be unusable, so readiness() can still report the hash.
  // It points into u.tools and must not outlive a change to them.
  if (tool != u.tools.end()) s.tool = &*tool;
  std::string where = " " + u.name;
  Link l = link(u, now);
  // Retryable is set just for states that can clear without changing the request or the
  // configuration of the upstream: connecting, or awaiting approval.
  auto set = [&](const char* status, const char* reason, const char* action, std::string detail,
                 std::string remediation, bool retryable = false) {
    s.status = status;
    s.reason = reason;
    s.action = action;
    s.detail = std::move(detail);
    s.remediation = std::move(remediation);
    s.retryable = retryable;
  };
  if (!u.enabled) {
    set("unavailable", "upstream_disabled", "enable_upstream", "upstream " + goQuote(u.name) + " is disabled",
        command(addon, "upstream enable") + where);
  } else if (!l.error_code.empty()) {
    set("unavailable", "upstream_error", "fix_upstream", l.last_error,
        command(addon, "secret put") + " NAME --value-file FILE");
  } else if (l.connecting) {
    set("pending", "upstream_connecting", "wait", "upstream " + goQuote(u.name) + " is connecting", "", true);
  } else if (u.quarantined) {
    set("unavailable", "upstream_quarantined", "unquarantine_upstream",
        "upstream " + goQuote(u.name) + " is quarantined", command(addon, "upstream unquarantine") + where);
  } else if (!s.tool) {
    set("missing", "tool_not_found", "refresh_upstream",
        "upstream " + goQuote(u.name) + " has no tool " + goQuote(name), command(addon, "upstream refresh") + where);
  } else if (toolView(u, *s.tool).config_denied()) {
    set("denied", "config_denied", "change_trust_mode",
        "the read-only trust mode of upstream " + goQuote(u.name) + " denies " + s.tool->tier + " tools",
        command(addon, "upstream update") + where + " --trust-mode review");
  } else if (s.tool->approval == "blocked") {
    set("denied", "tool_blocked", "approve_tool", "tool " + goQuote(name) + " is blocked",
        command(addon, "tool approve") + where + " " + name);
  } else if (s.tool->approval != "approved") {
    bool redefined = s.tool->approval == "changed";
    set("pending", redefined ? "tool_changed" : "approval_pending", "approve_tool",
        "tool " + goQuote(name) + (redefined ? " changed since it was approved" : " awaits review"),
        command(addon, "tool approve") + where + " " + name, true);
  } else {
    // Reason, action and remediation are left alone, as there is nothing to fix.
    s.status = "ready";
  }
  return s;
}

v1::GetMCPProxyEffectiveAccessResponse McpProxyModel::effectiveAccess(const std::string& bot, const McpProxyTime& t) {
  settle(t);
  v1::GetMCPProxyEffectiveAccessResponse out;
  out.set_bot_id(bot);
  auto it = bots_.find(bot);
  // A bot without assignments is not an error; the answer holds its ID and nothing else.
  if (it == bots_.end()) return out;
  for (const auto& p : it->second.profiles) out.add_profile_names(p);
  out.set_token_name(it->second.token);
  for (const auto& [name, tools] : allowance(it->second.profiles)) {
    out.add_upstream_names(name);
    auto u = std::find_if(upstreams_.begin(), upstreams_.end(), [&](const Upstream& x) { return x.name == name; });
    std::vector<std::string> names;
    // An explicit selection is listed as written, even for tools the upstream no longer has.
    // Without one, the list is whatever tools the upstream has at present.
    if (tools) {
      names = *tools;
    } else if (u != upstreams_.end()) {
      for (const auto& tool : u->tools) names.push_back(tool.name);
    }
    for (const auto& tool : names) {
      auto* e = out.add_tools();
      e->set_upstream_name(name);
      e->set_tool_name(tool);
      // The addon name would only appear in the remediation text, which is discarded here, so an
      // empty one will do.
      e->set_status(u == upstreams_.end() ? "missing" : toolState("", *u, tool, t.now).status);
    }
  }
  return out;
}

Result<McpProxyModel::Readiness> McpProxyModel::readiness(const std::string& addon, const std::string& bot,
                                                          const std::vector<v1::MCPProxyRequiredTool>& required,
                                                          const McpProxyTime& t) {
  settle(t);
  if (required.empty()) return fail(invalid("at least one tool is required"));
  auto assigned = bots_.find(bot);
  // A bot without assignments gets an empty allowance, so its well-formed requests on existing
  // upstreams come out as not_assigned.
  Allowance allowed = assigned == bots_.end() ? Allowance{} : allowance(assigned->second.profiles);
  Readiness r;
  bool ready = true;
  bool waitable = true;
  for (const auto& want : required) {
    const std::string& id = want.id();
    // The split is at the first colon, so "up:a:b" means tool "a:b" on upstream "up". Without a
    // colon both halves stay empty and the ID is reported as invalid.
    size_t colon = id.find(':');
    std::string un = colon == std::string::npos ? "" : id.substr(0, colon);
    std::string tn = colon == std::string::npos ? "" : id.substr(colon + 1);
    auto u = std::find_if(upstreams_.begin(), upstreams_.end(), [&](const Upstream& x) { return x.name == un; });
    auto grant = allowed.find(un);
    ToolState s;
    if (un.empty() || tn.empty()) {
      s.status = "invalid";
      s.reason = "invalid_tool_id";
      s.detail = "tool ID " + goQuote(id) + " is not UPSTREAM:TOOL";
    } else if (u == upstreams_.end()) {
      s.status = "missing";
      s.reason = "upstream_not_found";
      s.action = "create_upstream";
      s.detail = "upstream " + goQuote(un) + " not found";
      s.remediation = command(addon, "upstream create") + " " + un + " --protocol PROTOCOL";
    } else if (grant == allowed.end() || (grant->second && !contains(*grant->second, tn))) {
      s.status = "denied";
      s.reason = "not_assigned";
      s.action = "assign_profile";
      s.detail = "no profile assigned to bot " + goQuote(bot) + " allows " + id;
      s.remediation = command(addon, "assign") + " PROFILE " + bot;
    } else {
      s = toolState(addon, *u, tn, t.now);
    }
    // A pin is compared only when the tool is otherwise ready or pending. For a denied or
    // unavailable tool the original reason stands, so its remediation is not hidden by a mismatch.
    bool pinned = s.tool && !want.pin_hash().empty() && (s.status == "ready" || s.status == "pending");
    if (pinned && !pinMatches(want.pin_hash(), s.tool->hash)) {
      s.status = "mismatch";
      s.reason = "pin_mismatch";
      s.action = "review_tool";
      s.detail = "pinned hash " + goQuote(want.pin_hash()) + " does not match the current hash " +
                 goQuote(s.tool->hash);
      s.remediation = "review the tool's definition, then pin its current hash";
      // A pending tool arrives here as retryable, but waiting does not make a wrong pin match.
      s.retryable = false;
    }
    auto* out = r.response.add_tools();
    out->set_id(id);
    out->set_status(s.status);
    out->set_reason(s.reason);
    out->set_retryable(s.retryable);
    out->set_action(s.action);
    out->set_detail(s.detail);
    out->set_remediation(s.remediation);
    if (s.tool) out->set_hash(s.tool->hash);
    if (s.status != "ready") {
      ready = false;
      // One unready tool that cannot be retried settles it for the whole request: pending plus
      // denied is not worth waiting for, while two pending tools are.
      waitable = waitable && s.retryable;
    }
  }
  r.response.set_verdict(ready ? "ready" : "not_ready");
  r.worth_waiting = !ready && waitable;
  return r;
}

}  // namespace kelvo::sim
