// An MCP proxy's upstreams: their settings and connections, the tools found
// on them with their review, and the secrets their settings refer to.

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "core/quote.h"
#include "sim/model/digest.h"
#include "sim/model/mcp_proxy_model.h"
#include "sim/model/mcp_proxy_rules.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;
using mcp::checkName;
using mcp::invalid;
using mcp::notFound;
using mcp::precondition;

// What listing the tools of any upstream finds: the same four tools, each
// described after the upstream, so that a test knows them in advance. A
// tool's hash covers its definition and the upstream's transport, so moving
// an upstream to another server redefines its tools.
struct ToolSpec {
  const char* name;
  const char* tier;
  // A format string: discover() puts the upstream's name in place of {}.
  const char* description;
};
constexpr ToolSpec kCatalogue[] = {
    {"search", "read", "Search {}"},
    {"fetch", "read", "Fetch one item from {}"},
    {"update", "write", "Change an item in {}"},
    {"delete", "destructive", "Delete an item from {}"},
};

constexpr std::string_view kProtocols[] = {"stdio", "sse", "streamable-http", "http"};
// "review" (also the empty text): new and redefined tools wait for an
// approval. "trusted": they are approved as found. "read-only": like review,
// and tools that write or destroy are denied by configuration.
constexpr std::string_view kTrustModes[] = {"review", "trusted", "read-only"};
// The limit counts bytes, and a value of exactly 65536 is still accepted.
constexpr size_t kMaxSecretSize = 64 * 1024;

template <class List>
bool oneOf(const List& list, const std::string& s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// These are the characters HTTP allows in a header field name; spaces and colons are not among
// them.
bool isHeaderNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool validHeaderName(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), isHeaderNameChar); }

// "API_KEY2" passes and "2FA" does not, because a digit may not come first. The empty test guards
// s[0].
bool validEnvironmentName(const std::string& s) {
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  return !s.empty() && word(s[0]) &&
         std::all_of(s.begin(), s.end(), [&](char c) { return word(c) || (c >= '0' && c <= '9'); });
}

// The server an upstream's tools come from.
std::string transportOf(const std::string& protocol, const std::string& url, const std::string& command,
                        const std::vector<std::string>& args) {
  // Feeds the tool hash. The working directory, headers and environment are left out, so changing
  // one of them reconnects the upstream but leaves its tools' hashes, and so their approvals, as
  // they were.
  std::string s = protocol + "\n" + url + "\n" + command;
  for (const auto& a : args) s += "\n" + a;
  return s;
}

// Sets or removes header or environment entries. `kind` is "header" or
// "environment value" for the messages.
Result<void> applyEntries(std::map<std::string, std::string>& stored,
                          const google::protobuf::Map<std::string, std::string>& given,
                          const google::protobuf::RepeatedPtrField<std::string>& cleared, const char* kind,
                          bool (*validName)(const std::string&)) {
  // Sorted, so the first fault reported does not depend on the map's order.
  std::map<std::string, std::string> set(given.begin(), given.end());
  // Checked before anything is stored, since setting and clearing one name in the same call has no
  // clear order. Clearing a name that is not stored is harmless.
  for (const auto& name : cleared) {
    if (set.contains(name)) return fail(invalid(std::string(kind) + " " + goQuote(name) + " is both set and cleared"));
  }
  // A fault in a later entry returns with the earlier ones already stored, so callers must pass a
  // record they can throw away, not the live one.
  for (const auto& [name, value] : set) {
    if (!validName(name)) return fail(invalid("invalid " + std::string(kind) + " name " + goQuote(name)));
    // This has to look at the text as given, because a plain value is only a digest after this
    // loop.
    if (value.find_first_of("\r\n") != std::string::npos)
      return fail(invalid(std::string(kind) + " " + goQuote(name) + " has a line break in its value"));
    TRY(auto refs, mcp::referencedSecrets(std::string(kind) + " " + goQuote(name), value));
    // A value with at least one reference stays readable, since link() and refersTo() must find
    // the names in it again later. Plain text around the reference is kept with it.
    stored[name] = refs.empty() ? sha256Digest(value) : value;
  }
  for (const auto& name : cleared) stored.erase(name);
  return {};
}

// Whether a header or environment entry of `entries` refers to `secret`.
bool refersTo(const std::map<std::string, std::string>& entries, const std::string& secret) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& kv) {
    // An entry whose references cannot be parsed counts as referring to nothing.
    auto refs = mcp::referencedSecrets(kv.first, kv.second);
    return refs && std::find(refs->begin(), refs->end(), secret) != refs->end();
  });
}

v1::MCPProxySecretRef secretRef(const std::string& name) {
  v1::MCPProxySecretRef r;
  r.set_name(name);
  r.set_type("secret");
  r.set_reference(mcp::secretReference(name));
  return r;
}

}  // namespace

// ---- connections and discovery

void McpProxyModel::reconnect(Upstream& u, const McpProxyTime& t) {
  // The wait starts afresh from t.now, even when the upstream was already connecting. The old
  // tools stay listed until discovery replaces them.
  u.connecting_until = t.now + t.connect_time;
  u.discovery_due = true;
}

// Brings discovery up to the moment of the call. Calls that take an McpProxyTime run it first, and
// those that can start a connection or make discovery due run it again afterwards, so with a
// connect time of zero the answer already shows the tools. It does not raise config_version and
// never adds or removes upstreams, so an Upstream pointer stays valid across it.
void McpProxyModel::settle(const McpProxyTime& t) {
  for (auto& u : upstreams_) {
    if (u.discovery_due && link(u, t.now).connected) discover(u);
  }
}

// Lists the catalogue again and carries each tool's review over by name. The new list is built
// apart because old points into u.tools; replacing that list invalidates any Tool pointer held
// from before.
void McpProxyModel::discover(Upstream& u) {
  std::string transport = transportOf(u.protocol, u.url, u.command, u.args);
  std::vector<Tool> found;
  for (const auto& spec : kCatalogue) {
    Tool tool{.name = spec.name,
              .description = fmt::format(fmt::runtime(spec.description), u.name),
              .tier = spec.tier};
    // The tier and transport are part of the hash, so a new URL, command or argument counts as a
    // redefinition even though name and description stay the same.
    tool.hash = sha256Digest(u.name + "\n" + tool.name + "\n" + tool.description + "\n" + tool.tier + "\n" + transport);
    auto old = std::find_if(u.tools.begin(), u.tools.end(), [&](const Tool& x) { return x.name == tool.name; });
    // The order decides. A block outlives everything, even trusted mode, and trusted mode approves
    // whatever else is found. Otherwise an equal hash keeps the review, and a different one turns
    // "approved" into "changed" while "pending" stays "pending". Moving an upstream to a new URL
    // and back again leaves a tool "changed", because the hash compared is the one from the latest
    // discovery, not the one that was approved.
    if (old != u.tools.end() && old->approval == "blocked")
      tool.approval = "blocked";
    else if (u.trust_mode == "trusted")
      tool.approval = "approved";
    else if (old == u.tools.end())
      tool.approval = "pending";
    else if (old->hash == tool.hash)
      tool.approval = old->approval;
    else
      tool.approval = old->approval == "pending" ? "pending" : "changed";
    found.push_back(std::move(tool));
  }
  u.tools = std::move(found);
  u.discovery_due = false;
}

// Gives each missing name once, those from headers before those from the environment; link()
// reports the first.
std::vector<std::string> McpProxyModel::missingSecrets(const Upstream& u) const {
  std::vector<std::string> out;
  for (const auto* entries : {&u.headers, &u.environment}) {
    for (const auto& [name, value] : *entries) {
      auto refs = mcp::referencedSecrets(name, value);
      if (!refs) continue;  // kept values were checked when they were set
      for (auto& s : *refs)
        if (!secrets_.contains(s) && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
  }
  return out;
}

// Derives the state from the stored settings and the given moment on each call, so nothing has to
// be updated when time passes. The order matters: a disabled upstream reports neither missing
// secrets nor connecting, and a missing secret shows as an error even during the connect time.
McpProxyModel::Link McpProxyModel::link(const Upstream& u, TimePoint now) const {
  Link l;
  if (!u.enabled) {
    l.status = "disabled";
    return l;
  }
  if (auto missing = missingSecrets(u); !missing.empty()) {
    l.status = "error";
    l.error_code = "secret_not_found";
    l.last_error = "secret " + goQuote(missing.front()) + " is not set";
    return l;
  }
  // At exactly connecting_until the upstream is connected: with now at 1000 ms and a connect time
  // of 500 ms, 1499 is still connecting and 1500 is not.
  if (now < u.connecting_until) {
    l.connecting = true;
    l.status = "connecting";
    return l;
  }
  // Quarantine changes only the status text. The upstream still counts as connected, so settle()
  // goes on discovering its tools.
  l.connected = true;
  l.status = u.quarantined ? "quarantined" : "connected";
  return l;
}

v1::MCPProxyUpstream McpProxyModel::view(const Upstream& u, TimePoint now) const {
  v1::MCPProxyUpstream out;
  out.set_name(u.name);
  out.set_protocol(u.protocol);
  out.set_url(u.url);
  out.set_command(u.command);
  for (const auto& a : u.args) out.add_args(a);
  out.set_working_directory(u.working_directory);
  out.set_enabled(u.enabled);
  out.set_quarantined(u.quarantined);
  Link l = link(u, now);
  out.set_connected(l.connected);
  out.set_connecting(l.connecting);
  out.set_status(l.status);
  out.set_last_error(l.last_error);
  out.set_error_code(l.error_code);
  // Counts the tools of the last discovery, which remain while the upstream is disabled or
  // connecting again.
  out.set_tool_count(static_cast<int32_t>(u.tools.size()));
  // Only the names go out, since a stored value is either a digest or a text with secret
  // references.
  for (const auto& [name, _] : u.headers) out.add_header_names(name);
  for (const auto& [name, _] : u.environment) out.add_environment_names(name);
  out.set_trust_mode(u.trust_mode);
  return out;
}

v1::MCPProxyTool McpProxyModel::toolView(const Upstream& u, const Tool& tool) const {
  v1::MCPProxyTool out;
  out.set_upstream_name(u.name);
  out.set_name(tool.name);
  out.set_description(tool.description);
  out.set_approval_status(tool.approval);
  out.set_disabled(tool.approval == "blocked");
  // Worked out from the current trust mode instead of stored, so switching to or from read-only
  // shows at once without a new discovery and leaves the approval alone.
  out.set_config_denied(u.trust_mode == "read-only" && tool.tier != "read");
  out.set_hash(tool.hash);
  return out;
}

// ---- upstreams

Result<McpProxyModel::Upstream*> McpProxyModel::findUpstream(const std::string& name) {
  // The pointer returned below leads into upstreams_, so it must not be used after an upstream has
  // been added or erased.
  if (name.empty()) return fail(invalid("upstream name is required"));
  for (auto& u : upstreams_)
    if (u.name == name) return &u;
  return fail(notFound("upstream", name));
}

std::vector<v1::MCPProxyUpstream> McpProxyModel::upstreams(const McpProxyTime& t) {
  settle(t);
  std::vector<v1::MCPProxyUpstream> out;
  for (const auto& u : upstreams_) out.push_back(view(u, t.now));
  return out;
}

Result<v1::MCPProxyUpstream> McpProxyModel::upstream(const std::string& name, const McpProxyTime& t) {
  settle(t);
  TRY(Upstream * u, findUpstream(name));
  return view(*u, t.now);
}

namespace {

// Lists the settings whose change means connecting again. It is a template because Upstream is
// private to the model and cannot be named here. The tuple holds references, so both records must
// outlive the comparison.
template <class U>
auto connectionOf(const U& u) {
  return std::tie(u.protocol, u.url, u.command, u.args, u.working_directory, u.headers, u.environment);
}

// Only merges the input. The settings are not judged until checkSettings sees the result, and a
// fault in the entries leaves u partly changed, so callers hand in a new record or a copy.
template <class U>
Result<void> applyInput(U& u, const v1::MCPProxyUpstreamInput& in) {
  if (in.has_protocol()) u.protocol = in.protocol();
  if (in.has_url()) u.url = in.url();
  if (in.has_command()) u.command = in.command();
  if (in.has_working_directory()) u.working_directory = in.working_directory();
  if (in.has_enabled()) u.enabled = in.enabled();
  if (in.has_trust_mode()) u.trust_mode = in.trust_mode();
  // A repeated field cannot tell absent from empty, so an empty list leaves the stored arguments
  // in place.
  if (in.args_size() > 0) u.args.assign(in.args().begin(), in.args().end());
  TRY_VOID(applyEntries(u.headers, in.headers(), in.clear_headers(), "header", validHeaderName));
  TRY_VOID(applyEntries(u.environment, in.environment(), in.clear_environment(), "environment value",
                        validEnvironmentName));
  return {};
}

// Judges the merged record, so an update may send one field and rely on stored ones: changing only
// the protocol from stdio to sse passes if a URL is already stored.
template <class U>
Result<void> checkSettings(const U& u) {
  if (u.protocol.empty()) return fail(invalid("protocol is required: use stdio, sse, streamable-http, or http"));
  if (!oneOf(kProtocols, u.protocol))
    return fail(invalid("invalid protocol " + goQuote(u.protocol) + ": use stdio, sse, streamable-http, or http"));
  // Only the fields of the chosen transport are checked; a URL left on a stdio upstream is kept
  // and ignored here.
  if (u.protocol == "stdio") {
    if (u.command.empty()) return fail(invalid("a stdio upstream needs a command"));
    if (!u.working_directory.empty() && u.working_directory[0] != '/')
      return fail(invalid("working directory " + goQuote(u.working_directory) + " must be an absolute path"));
  } else {
    if (u.url.empty()) return fail(invalid("a " + u.protocol + " upstream needs a URL"));
    bool http = u.url.starts_with("http://") || u.url.starts_with("https://");
    size_t host = u.url.find("//") + 2;
    if (!http || host >= u.url.size() || u.url[host] == '/' ||
        u.url.find_first_of(" \t") != std::string::npos)
      return fail(invalid("invalid URL " + goQuote(u.url) + ": use an http:// or https:// address"));
  }
  // An empty mode is accepted and kept empty; discover() and toolView() treat it like review
  // because they compare only with the other two.
  if (!u.trust_mode.empty() && !oneOf(kTrustModes, u.trust_mode))
    return fail(invalid("invalid trust mode " + goQuote(u.trust_mode) + ": use review, trusted, or read-only"));
  return {};
}

}  // namespace

Result<v1::MCPProxyUpstream> McpProxyModel::createUpstream(const v1::MCPProxyUpstreamInput& in,
                                                           const McpProxyTime& t) {
  settle(t);
  TRY_VOID(checkName("upstream", in.name()));
  if (std::any_of(upstreams_.begin(), upstreams_.end(), [&](const Upstream& u) { return u.name == in.name(); }))
    return fail(mcp::exists("upstream", in.name()));
  // Built outside the list, so input that is refused leaves no upstream and no version change
  // behind.
  Upstream u;
  u.name = in.name();
  u.created_at = t.now;
  TRY_VOID(applyInput(u, in));
  TRY_VOID(checkSettings(u));
  reconnect(u, t);
  upstreams_.push_back(std::move(u));
  changed();
  settle(t);
  return view(upstreams_.back(), t.now);
}

Result<v1::MCPProxyUpstream> McpProxyModel::updateUpstream(const v1::MCPProxyUpstreamInput& in,
                                                           const McpProxyTime& t) {
  settle(t);
  TRY(Upstream * u, findUpstream(in.name()));
  // The changes go to a copy, which replaces the stored upstream only once both checks have
  // passed.
  Upstream next = *u;
  TRY_VOID(applyInput(next, in));
  TRY_VOID(checkSettings(next));
  // Plain values are compared as digests, so sending the same header value again does not
  // reconnect. Turning the upstream on does, as with the "enable" action; turning it off does not.
  bool relink = connectionOf(next) != connectionOf(*u) || (next.enabled && !u->enabled);
  // A new trust mode alone raises the version without making discovery due, so after a switch to
  // trusted, pending tools stay pending until the next discovery.
  bool differs = relink || next.enabled != u->enabled || next.trust_mode != u->trust_mode;
  if (relink) reconnect(next, t);
  *u = std::move(next);
  if (differs) changed();
  settle(t);
  return view(*u, t.now);
}

Result<void> McpProxyModel::deleteUpstream(const std::string& name, const McpProxyTime& t) {
  settle(t);
  TRY(Upstream * u, findUpstream(name));
  for (const auto& p : profiles_) {
    // A profile can name an upstream in its list or only through a tools entry, so both are
    // searched.
    bool named = std::find(p.upstream_names().begin(), p.upstream_names().end(), name) != p.upstream_names().end();
    if (named || p.tools().contains(name))
      return fail(precondition("upstream " + goQuote(name) + " is used by profile " + goQuote(p.name()) +
                               "; change the profile first"));
  }
  for (const auto& tok : tokens_) {
    const auto& allowed = tok.meta.allowed_upstream_names();
    // A revoked token does not hold the upstream back, though it may still list the name.
    if (!tok.meta.revoked() && std::find(allowed.begin(), allowed.end(), name) != allowed.end())
      return fail(precondition("upstream " + goQuote(name) + " is allowed to token " + goQuote(tok.meta.name()) +
                               "; revoke the token first"));
  }
  // The position comes from pointer arithmetic, as u points into the vector; u is invalid after
  // the erase.
  upstreams_.erase(upstreams_.begin() + (u - upstreams_.data()));
  changed();
  return {};
}

Result<v1::MCPProxyUpstream> McpProxyModel::controlUpstream(const std::string& name, const std::string& action,
                                                            const McpProxyTime& t) {
  settle(t);
  TRY(Upstream * u, findUpstream(name));
  auto mustBeEnabled = [&]() -> Result<void> {
    if (u->enabled) return {};
    return fail(precondition("upstream " + goQuote(name) + " is disabled: enable it first"));
  };
  // Stays true for restart and refresh, which record a new time and so raise the version on each
  // call. The other actions set it to whether they alter anything.
  bool change = true;
  if (action == "enable") {
    change = !u->enabled;
    if (change) {
      u->enabled = true;
      reconnect(*u, t);
    }
  } else if (action == "disable") {
    change = u->enabled;
    // The tools and their reviews are kept, so enabling later resumes from them after a new
    // discovery.
    u->enabled = false;
  } else if (action == "restart") {
    TRY_VOID(mustBeEnabled());
    u->restarted_at = t.now;
    reconnect(*u, t);
  } else if (action == "refresh") {
    TRY_VOID(mustBeEnabled());
    u->refreshed_at = t.now;
    // The connection is kept. If the upstream is connected, the settle below lists the tools
    // within this same call; otherwise that waits until it is.
    u->discovery_due = true;
  } else if (action == "quarantine" || action == "unquarantine") {
    bool q = action == "quarantine";
    change = u->quarantined != q;
    u->quarantined = q;
  } else {
    return fail(invalid("invalid action " + goQuote(action) +
                        ": use enable, disable, restart, refresh, quarantine, or unquarantine"));
  }
  if (change) changed();
  settle(t);
  return view(*u, t.now);
}

// ---- tools

Result<std::vector<v1::MCPProxyTool>> McpProxyModel::tools(const std::string& upstream, const McpProxyTime& t) {
  settle(t);
  TRY(Upstream * u, findUpstream(upstream));
  std::vector<v1::MCPProxyTool> out;
  for (const auto& tool : u->tools) out.push_back(toolView(*u, tool));
  return out;
}

Result<void> McpProxyModel::reviewTools(const std::string& upstream, const std::string& action,
                                        const std::vector<std::string>& tool_names, const McpProxyTime& t) {
  // Settling first means the review applies to the tools as now defined, and the pointers gathered
  // below are taken after any replacement of the list.
  settle(t);
  TRY(Upstream * u, findUpstream(upstream));
  if (action != "approve" && action != "block")
    return fail(invalid("invalid action " + goQuote(action) + ": use approve or block"));
  if (tool_names.empty()) return fail(invalid("at least one tool name is required"));
  // All names are resolved before any approval is written, so one unknown tool leaves the rest
  // unreviewed. A name given twice is harmless.
  std::vector<Tool*> named;
  for (const auto& n : tool_names) {
    auto it = std::find_if(u->tools.begin(), u->tools.end(), [&](const Tool& x) { return x.name == n; });
    if (it == u->tools.end())
      return fail(Error::connect(Code::NotFound, "tool " + goQuote(n) + " not found on upstream " + goQuote(upstream)));
    named.push_back(&*it);
  }
  std::string approval = action == "approve" ? "approved" : "blocked";
  bool change = false;
  for (Tool* tool : named) {
    change = change || tool->approval != approval;
    // The tool keeps its current hash, so approving a "changed" tool accepts the new definition.
    tool->approval = approval;
  }
  if (change) changed();
  return {};
}

// ---- secrets

std::vector<v1::MCPProxySecretRef> McpProxyModel::secrets() const {
  std::vector<v1::MCPProxySecretRef> out;
  for (const auto& [name, _] : secrets_) out.push_back(secretRef(name));
  return out;
}

Result<v1::MCPProxySecretRef> McpProxyModel::putSecret(const std::string& name, const std::string& value,
                                                       const McpProxyTime& t) {
  settle(t);
  TRY_VOID(checkName("secret", name));
  if (value.empty()) return fail(invalid("secret value must not be empty"));
  if (value.size() > kMaxSecretSize) return fail(invalid("secret value is larger than 64 KiB"));
  // The digests are compared because the old value is not kept. Putting the same value again
  // changes nothing, not even updated_at, and does not reconnect any upstream.
  std::string digest = sha256Digest(value);
  auto it = secrets_.find(name);
  if (it == secrets_.end() || it->second.digest != digest) {
    Secret& s = secrets_[name];
    // it was looked up before secrets_[name] added the entry, and inserting into a map leaves
    // iterators valid, so it still equals end() for a new secret. A replaced secret keeps its
    // created_at.
    if (it == secrets_.end()) s.created_at = t.now;
    s.digest = std::move(digest);
    s.updated_at = t.now;
    // Upstreams that use the secret connect again with its new value.
    for (auto& u : upstreams_)
      if (u.enabled && (refersTo(u.headers, name) || refersTo(u.environment, name))) reconnect(u, t);
    // This also runs when no upstream uses the secret. Disabled upstreams were skipped above and
    // connect anew when they are enabled.
    changed();
    settle(t);
  }
  return secretRef(name);
}

Result<void> McpProxyModel::deleteSecret(const std::string& name) {
  if (name.empty()) return fail(invalid("secret name is required"));
  if (!secrets_.contains(name)) return fail(notFound("secret", name));
  // Disabled upstreams count too; without this, enabling one later would end in secret_not_found.
  for (const auto& u : upstreams_) {
    if (refersTo(u.headers, name) || refersTo(u.environment, name))
      return fail(precondition("secret " + goQuote(name) + " is used by upstream " + goQuote(u.name) +
                               "; remove the reference first"));
  }
  secrets_.erase(name);
  changed();
  return {};
}

}  // namespace kelvo::sim
