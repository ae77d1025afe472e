/*
 * Serves test-control requests by reading or changing the simulator's shared objects directly.
 * ControlApi::handle checks where the request came from, cuts the prefix off the path and looks
 * for a matching row in kEndpoints, whose function gets the Deps references and the request.
 * Handlers that take a body parse it first, read its members through field and check them before
 * they touch the clock, world, tokens or fault book, so a malformed body changes nothing. A failed
 * TRY leaves the handler with an error that handle turns into a 400; other statuses are returned
 * as a finished answer by problem.
 */
#include "sim/control/control_api.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/quote.h"
#include "sim/model/mcp_proxy_model.h"
#include "sim/oauth/oauth_server.h"
#include "sim/terminal/terminal_request.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;
using Deps = ControlApi::Deps;

HttpResponse answer(int status, const json& body) { return HttpResponse::json(status, body.dump() + "\n"); }
// The nested braces make a JSON object, not an array, because the inner pair starts with a string.
// The answers below are built the same way.
HttpResponse problem(int status, const std::string& message) { return answer(status, {{"error", message}}); }

// An endpoint answers, or fails with the reason its request is bad (a 400).
using Answer = Result<HttpResponse>;

// An empty body counts as {}, so a POST without one gets the endpoint's defaults. The false given
// to parse turns exceptions off, and bad input comes back as a discarded value instead. Arrays and
// scalars are refused because field looks members up by name.
Result<json> parseBody(const HttpRequest& req) {
  if (req.body.empty()) return json::object();
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) return fail("the body is not valid JSON");
  if (!j.is_object()) return fail("the body must be a JSON object");
  return j;
}

// Tells whether v can be read as T unchanged, so that the get in field neither throws nor wraps.
// Nothing is converted: "3" and 3.5 are not integers, and 1 is not a bool.
template <class T>
bool holds(const json& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    // The parser stores non-negative integers as unsigned, and a value above the int64_t range
    // would wrap in the signed test below, so these are compared as uint64_t first. For int,
    // 3000000000 is over 2147483647 and is refused, while -5 goes on to the signed test.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    return v.is_number_integer() && v.get<int64_t>() >= std::numeric_limits<T>::min() &&
           v.get<int64_t>() <= std::numeric_limits<T>::max();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string();
  } else {
    // A field of some other type stops the build here until it gets a branch of its own.
    static_assert(std::is_same_v<T, std::vector<std::string>>);
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
  }
}

// The member `name` of the object `j`, or `fallback` when it is absent or null.
template <class T>
Result<T> field(const json& j, const char* name, T fallback) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return fallback;
  // A wrong type is an error and does not fall back, so "count": "3" gets a 400 instead of
  // silently planning one fault.
  if (!holds<T>(*it)) return fail(std::string("field ") + goQuote(name) + " has the wrong type");
  return it->template get<T>();
}

// "ListBots", "KelvoService/ListBots", "kelvo.v1.KelvoService.ListBots" or a
// path → the path a fault is planned on; empty when unknown or ambiguous.
std::string resolveTarget(const ConnectServer& connect, const std::string& target) {
  if (target.empty()) return {};
  if (target[0] == '/') {
    // A path shaped like a procedure must be registered, so a misspelled one is refused here.
    // Other paths are taken as given.
    if (ConnectServer::looksLikeProcedure(target) && !connect.find(target)) return {};
    return target;
  }
  // Holds a match on the bare method name. The loop has to go on after such a match to see whether
  // a second service has the same method; the longer forms name the service and return at once.
  std::string found;
  for (const auto& path : connect.procedures()) {
    // path is "/kelvo.v1.KelvoService/ListBots"
    std::string full = path.substr(1);
    std::string dotted = full;
    dotted[dotted.find('/')] = '.';
    // Gives "KelvoService/ListBots". This relies on registered paths having ".v1." before the
    // service and a slash before the method.
    std::string short_service = full.substr(full.find(".v1.") + 4);
    std::string method = full.substr(full.find('/') + 1);
    if (target == dotted || target == full || target == short_service) return path;
    if (target == method) {
      if (!found.empty()) return {};  // the same name in two services: say which
      found = path;
    }
  }
  return found;
}

// Declared ahead of the table because the two need each other: the table points to this function,
// and its body walks the table.
Answer listEndpoints(const Deps&, const HttpRequest&);

Answer readJournal(const Deps& d, const HttpRequest& req) {
  // Without since, after stays 0, which selects the whole journal because numbering starts above
  // 0.
  std::string since = formValue(parseForm(req.query), "since");
  uint64_t after = 0;
  if (!since.empty()) {
    auto [end, ec] = std::from_chars(since.data(), since.data() + since.size(), after);
    // The second test demands that the whole text was used, so "12x" is refused and not read as
    // 12. A minus sign fails too, as the target is unsigned.
    if (ec != std::errc() || end != since.data() + since.size()) return problem(400, "since must be a sequence number");
  }
  return answer(200, d.journal.since(after));
}

Answer clearJournal(const Deps& d, const HttpRequest&) {
  d.journal.clear();
  return answer(200, json::object());
}

Answer listFaults(const Deps& d, const HttpRequest&) { return answer(200, {{"faults", d.faults.pending()}}); }

Answer clearFaults(const Deps& d, const HttpRequest&) {
  d.faults.clear();
  return answer(200, json::object());
}

// Builds one Fault and adds it as the last step, after the checks, so a refused request plans
// nothing. For example, {"procedure": "ListBots", "drop": true, "count": 3} drops the next three
// ListBots requests.
Answer planFault(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  TRY(std::string path, field<std::string>(b, "path", ""));
  // path is the fallback for procedure, so procedure wins when both are given.
  TRY(std::string target, field<std::string>(b, "procedure", path));
  std::string resolved = resolveTarget(d.connect, target);
  if (resolved.empty())
    return problem(400, "unknown or ambiguous procedure " + goQuote(target) +
                            ": name it as ListBots, KelvoService/ListBots or a path");
  Fault f;
  TRY(int count, field<int>(b, "count", 1));
  if (count < 1 || count > 1000000) return problem(400, "count must be between 1 and 1000000");
  TRY(int64_t delay, field<int64_t>(b, "delay_ms", 0));
  if (delay < 0 || delay > 600000) return problem(400, "delay_ms must be between 0 and 600000");
  f.delay = std::chrono::milliseconds(delay);
  TRY(f.drop, field<bool>(b, "drop", false));
  TRY(f.silent, field<bool>(b, "silent", false));
  if (f.silent && resolved != kTerminalPath)
    return problem(400, "silent applies to the terminal path " + std::string(kTerminalPath) + " only");
  // Counts the kinds of misbehaviour asked for, since a fault may have at most one. A delay is not
  // counted because it can go with any of them or stand alone: drop plus error gives 2 and is
  // refused, delay_ms 500 alone gives 0 and passes.
  int kinds = (f.drop ? 1 : 0) + (f.silent ? 1 : 0);
  if (b.contains("error")) {
    ++kinds;
    const json& e = b["error"];
    if (!e.is_object()) return problem(400, "error must be an object with code and message");
    TRY(std::string code, field<std::string>(e, "code", ""));
    f.code = codeFromName(code);
    if (!f.code) return problem(400, "unknown Connect code " + goQuote(code));
    TRY(f.message, field<std::string>(e, "message", ""));
  }
  if (b.contains("http")) {
    ++kinds;
    const json& h = b["http"];
    if (!h.is_object()) return problem(400, "http must be an object with status and body");
    // The fallback 0 lies outside the accepted range, so a missing status is refused by the next
    // check.
    TRY(int status, field<int>(h, "status", 0));
    if (status < 100 || status > 599) return problem(400, "http.status must be between 100 and 599");
    HttpResponse raw;
    raw.status = status;
    TRY(raw.body, field<std::string>(h, "body", ""));
    TRY(std::string type, field<std::string>(h, "content_type", "text/plain; charset=utf-8"));
    raw.set("Content-Type", type);
    f.raw = std::move(raw);
  }
  if (kinds > 1) return problem(400, "give one of error, http, drop and silent (with or without delay_ms)");
  if (kinds == 0 && delay == 0) return problem(400, "a fault needs error, http, drop, silent or delay_ms");
  d.faults.add(resolved, f, count);
  return answer(200, {{"path", resolved}, {"count", count}});
}

// Shared by approve and deny. A user_code wins over a device_code, which is used just to look the
// user code up. The deciding user is the sign-in user unless an email names another, and must be
// active either way.
Answer decideDevice(const Deps& d, const HttpRequest& req, bool approve) {
  TRY(json b, parseBody(req));
  TRY(std::string code, field<std::string>(b, "user_code", ""));
  TRY(std::string device, field<std::string>(b, "device_code", ""));
  if (code.empty() && !device.empty()) code = d.tokens.userCodeOf(device);
  if (code.empty()) return problem(404, "no such device code: give user_code or device_code");
  const User* u = d.signin_user();
  TRY(std::string email, field<std::string>(b, "email", ""));
  if (!email.empty()) u = d.world.users().byEmail(email);
  if (!u || !u->active) return problem(404, "no active user " + goQuote(email));
  // Stays empty when the request has no scopes, so the token store can tell "not given" from an
  // empty list.
  std::optional<std::vector<std::string>> scopes;
  if (b.contains("scopes")) {
    TRY(scopes, field<std::vector<std::string>>(b, "scopes", {}));
  }
  auto done = d.tokens.decideDevice(code, approve, u->id, scopes);
  // The status hangs on the exact error text of the token store. If that text changes, an unknown
  // code turns from a 404 into a 409.
  if (!done) return problem(done.error() == "unknown code" ? 404 : 409, done.error());
  return answer(200, {{"user_code", code}, {"email", u->email}, {"approved", approve}});
}

Answer approveDevice(const Deps& d, const HttpRequest& req) { return decideDevice(d, req, true); }
Answer denyDevice(const Deps& d, const HttpRequest& req) { return decideDevice(d, req, false); }

Answer issueTokens(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  TRY(std::string email, field<std::string>(b, "email", ""));
  const User* u = email.empty() ? d.signin_user() : d.world.users().byEmail(email);
  if (!u) return problem(404, "no user " + goQuote(email));
  // Without a scopes member the grant asks for the whole list of known scopes.
  std::vector<std::string> all(std::begin(kKnownScopes), std::end(kKnownScopes));
  TRY(auto scopes, field<std::vector<std::string>>(b, "scopes", all));
  TokenGrant g = d.tokens.mint(u->id, scopes);
  json out = {{"access_token", g.access_token}, {"token_type", "bearer"}, {"expires_in", g.expires_in},
              {"scope", g.scope}, {"email", u->email}};
  // The member is left out, not sent as an empty string, when the grant has no refresh token.
  if (!g.refresh_token.empty()) out["refresh_token"] = g.refresh_token;
  return answer(200, out);
}

Answer expireTokens(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  TRY(std::string email, field<std::string>(b, "email", ""));
  std::optional<std::string> who;
  if (!email.empty()) {
    const User* u = d.world.users().byEmail(email);
    // An unknown email has to stop here: going on with who unset would look like a request that
    // names no user.
    if (!u) return problem(404, "no user " + goQuote(email));
    who = u->id;
  }
  return answer(200, {{"expired", d.tokens.expireAccessTokens(who)}});
}

Answer readClock(const Deps& d, const HttpRequest&) { return answer(200, {{"now", rfc3339(d.clock.now())}}); }

Answer advanceClock(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  TRY(int64_t ms, field<int64_t>(b, "ms", 0));
  TRY(int64_t seconds, field<int64_t>(b, "seconds", 0));
  if (ms < 0 || seconds < 0) return problem(400, "the clock only moves forward");
  // Half of the int64_t millisecond range, in seconds: 4611686018427387. With both inputs at their
  // limit the sum below is 9223372036854774000, still under the maximum, so neither the product
  // nor the sum overflows.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000 / 2;
  if (seconds > kMaxSeconds || ms > kMaxSeconds * 1000) return problem(400, "the clock cannot move that far");
  // The two members add up: seconds 90 and ms 500 move the clock by 90500 ms.
  d.clock.advance(std::chrono::milliseconds(ms + seconds * 1000));
  // Must follow the advance, so that the world settles at the new time.
  d.world.settle();
  return answer(200, {{"now", rfc3339(d.clock.now())}});
}

Answer setNetworkUsage(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  // Checked separately because field would read an absent member as false and switch the setting
  // without being asked.
  if (!b.contains("unavailable")) return problem(400, "give unavailable: true or false");
  TRY(bool unavailable, field<bool>(b, "unavailable", false));
  d.world.setNetworkUsageUnavailable(unavailable);
  return answer(200, {{"unavailable", d.world.networkUsageUnavailable()}});
}

Answer setLatestVersion(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  TRY(std::string name, field<std::string>(b, "name", ""));
  TRY(std::string version, field<std::string>(b, "latest_version", ""));
  if (version.empty()) return problem(400, "latest_version is required");
  if (!d.world.setLatestVersion(name, version)) return problem(404, "no chart or addon source " + goQuote(name));
  return answer(200, {{"name", name}, {"latest_version", version}});
}

Answer readState(const Deps& d, const HttpRequest&) {
  // Settles before the dump, as advanceClock does after a move, so the state shown is a settled
  // one.
  d.world.settle();
  return answer(200, d.world.toJson());
}

Answer readConnections(const Deps&, const HttpRequest& req) {
  return answer(200, {{"accepted", req.connections_accepted}});
}

// What an MCP proxy addon does with a token a client presents: accepts it
// (and marks it used) or says why not, so a test can see that a rotated or
// revoked value stopped working.
Answer checkMcpProxyToken(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  TRY(std::string addon, field<std::string>(b, "addon", ""));
  TRY(std::string value, field<std::string>(b, "token", ""));
  TRY(std::string email, field<std::string>(b, "email", ""));
  if (addon.empty() || value.empty()) return problem(400, "give addon and token");
  const User* u = email.empty() ? d.signin_user() : d.world.users().byEmail(email);
  if (!u) return problem(404, "no user " + goQuote(email));
  auto model = d.world.addonModel<McpProxyModel>(*u, addon);
  if (!model) {
    const Error& e = model.error();
    return problem(e.code() == Code::NotFound ? 404 : 409, e.connectMessage().value_or(e.text()));
  }
  auto tok = (*model)->useToken(value, d.clock.now());
  // A refused token is still a 200: the check itself worked, and valid and reason carry its
  // outcome.
  if (!tok) return answer(200, {{"valid", false}, {"reason", tok.error().connectMessage().value_or(tok.error().text())}});
  // Accepting the token changed its record, so the world is told. The refusal above returns before
  // this.
  d.world.markChanged();
  return answer(200, {{"valid", true},
                      {"token", tok->name()},
                      {"allowed_upstream_names", std::vector<std::string>(tok->allowed_upstream_names().begin(),
                                                                          tok->allowed_upstream_names().end())},
                      {"permissions", std::vector<std::string>(tok->permissions().begin(), tok->permissions().end())},
                      {"access_profiles",
                       std::vector<std::string>(tok->access_profiles().begin(), tok->access_profiles().end())},
                      {"last_used_at", tok->last_used_at()}});
}

// Many records at once, for benchmarks of large answers: running bots that
// no quota or budget limits.
Answer seedBots(const Deps& d, const HttpRequest& req) {
  TRY(json b, parseBody(req));
  // The fallback 0 is below the minimum, which makes count a required member.
  TRY(int count, field<int>(b, "count", 0));
  if (count < 1 || count > 100000) return problem(400, "count must be between 1 and 100000");
  TRY(std::string prefix, field<std::string>(b, "prefix", "seed"));
  if (prefix.empty()) return problem(400, "prefix must not be empty");
  TRY(std::string email, field<std::string>(b, "email", ""));
  const User* u = email.empty() ? d.signin_user() : d.world.users().byEmail(email);
  if (!u) return problem(404, "no user " + goQuote(email));
  TRY(bool rich, field<bool>(b, "rich", false));
  auto added = d.world.seedBots(*u, count, prefix, rich);
  if (!added) return problem(409, added.error().connectMessage().value_or(added.error().text()));
  return answer(200, {{"added", *added}, {"email", u->email}});
}

Answer resetPlatform(const Deps& d, const HttpRequest&) {
  d.reset();
  return answer(200, json::object());
}

// One row of the routing table. Method and path are compared exactly, and a path with several
// methods has one row for each.
struct Endpoint {
  std::string_view method;
  std::string_view path;   // below /_sim/
  std::string_view query;  // shown in the listing
  Answer (*handle)(const Deps&, const HttpRequest&);
};

// Every endpoint, in the order GET /_sim/ lists them and a 405 names the
// methods of one path.
constexpr Endpoint kEndpoints[] = {
    {"GET", "", "", listEndpoints},
    {"GET", "journal", "?since=N", readJournal},
    {"DELETE", "journal", "", clearJournal},
    {"GET", "faults", "", listFaults},
    {"POST", "faults", "", planFault},
    {"DELETE", "faults", "", clearFaults},
    {"POST", "device/approve", "", approveDevice},
    {"POST", "device/deny", "", denyDevice},
    {"POST", "tokens/issue", "", issueTokens},
    {"POST", "tokens/expire", "", expireTokens},
    {"GET", "clock", "", readClock},
    {"POST", "clock/advance", "", advanceClock},
    {"POST", "network-usage", "", setNetworkUsage},
    {"POST", "versions", "", setLatestVersion},
    {"POST", "bots/seed", "", seedBots},
    {"GET", "state", "", readState},
    {"GET", "connections", "", readConnections},
    {"POST", "mcpproxy/tokens/check", "", checkMcpProxyToken},
    {"POST", "reset", "", resetPlatform},
};

Answer listEndpoints(const Deps&, const HttpRequest&) {
  json list = json::array();
  for (const auto& e : kEndpoints)
    if (!e.path.empty()) list.push_back(std::string(e.method) + " " + std::string(e.path) + std::string(e.query));
  return answer(200, {{"endpoints", list}});
}

}  // namespace

// The caller must pass paths that start with kControlPrefix: substr throws on a shorter path and
// would cut the wrong part of a different one.
HttpResponse ControlApi::handle(const HttpRequest& req) {
  // Anyone who can reach this can mint tokens: only this machine may.
  if (!req.from_loopback) return problem(403, "the control API answers only on loopback connections");
  std::string path = req.path.substr(std::string_view(kControlPrefix).size());
  // Drops one trailing slash, so "/_sim/faults/" finds the same rows as "/_sim/faults".
  if (!path.empty() && path.back() == '/') path.pop_back();
  std::string allowed;
  for (const auto& e : kEndpoints) {
    if (e.path != path) continue;
    if (e.method == req.method) {
      Answer a = e.handle(d_, req);
      return a ? std::move(*a) : problem(400, a.error().text());
    }
    // The path matched but the method did not, so the method is kept for the 405. PUT on faults
    // collects "GET, POST, DELETE".
    allowed += (allowed.empty() ? "" : ", ") + std::string(e.method);
  }
  if (!allowed.empty()) return methodNotAllowed(allowed);
  return problem(404, "no control endpoint " + goQuote(req.path));
}

}  // namespace kelvo::sim
