#include "sim/control/control_api.h"

#include <nlohmann/json.hpp>

#include "core/quote.h"
#include "sim/oauth/oauth_server.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;

HttpResponse answer(int status, const json& body) { return HttpResponse::json(status, body.dump() + "\n"); }
HttpResponse problem(int status, const std::string& message) { return answer(status, {{"error", message}}); }

// A control request whose body is not what the endpoint expects.
struct BadRequest {
  std::string message;
};

json parseBody(const HttpRequest& req) {
  if (req.body.empty()) return json::object();
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw BadRequest{"the body is not valid JSON"};
  if (!j.is_object()) throw BadRequest{"the body must be a JSON object"};
  return j;
}

template <class T>
T field(const json& j, const char* name, T fallback) {
  if (!j.contains(name) || j[name].is_null()) return fallback;
  try {
    return j[name].get<T>();
  } catch (const json::exception&) {
    throw BadRequest{std::string("field ") + goQuote(name) + " has the wrong type"};
  }
}

std::string queryValue(const HttpRequest& req, const char* name) { return formValue(parseForm(req.query), name); }

}  // namespace

std::string ControlApi::resolveTarget(const std::string& target) const {
  if (target.empty()) return {};
  if (target[0] == '/') {
    if (ConnectServer::looksLikeProcedure(target) && !d_.connect.find(target)) return {};
    return target;
  }
  std::string found;
  for (const auto& path : d_.connect.procedures()) {
    // path is "/kelvo.v1.KelvoService/ListBots"
    std::string full = path.substr(1);
    std::string dotted = full;
    dotted[dotted.find('/')] = '.';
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

HttpResponse ControlApi::handle(const HttpRequest& req) {
  // Anyone who can reach this can mint tokens: only this machine may.
  if (!req.from_loopback) return problem(403, "the control API answers only on loopback connections");
  std::string path = req.path.substr(std::string_view(kControlPrefix).size());
  if (!path.empty() && path.back() == '/') path.pop_back();
  const std::string& m = req.method;
  try {
    if (path.empty() && m == "GET") {
      return answer(200, {{"endpoints",
                           {"GET journal?since=N", "DELETE journal", "GET faults", "POST faults", "DELETE faults",
                            "POST device/approve", "POST device/deny", "POST tokens/issue", "POST tokens/expire",
                            "GET clock", "POST clock/advance", "POST network-usage", "POST versions", "GET state",
                            "POST reset"}}});
    }
    if (path == "journal") {
      if (m == "GET") {
        std::string since = queryValue(req, "since");
        uint64_t after = 0;
        if (!since.empty()) {
          try {
            after = std::stoull(since);
          } catch (...) {
            return problem(400, "since must be a sequence number");
          }
        }
        return answer(200, d_.journal.since(after));
      }
      if (m == "DELETE") {
        d_.journal.clear();
        return answer(200, json::object());
      }
      return methodNotAllowed("GET, DELETE");
    }
    if (path == "faults") {
      if (m == "GET") return answer(200, {{"faults", d_.faults.pending()}});
      if (m == "DELETE") {
        d_.faults.clear();
        return answer(200, json::object());
      }
      if (m != "POST") return methodNotAllowed("GET, POST, DELETE");
      json b = parseBody(req);
      std::string target = field<std::string>(b, "procedure", field<std::string>(b, "path", ""));
      std::string resolved = resolveTarget(target);
      if (resolved.empty())
        return problem(400, "unknown or ambiguous procedure " + goQuote(target) +
                                ": name it as ListBots, KelvoService/ListBots or a path");
      Fault f;
      int count = field<int>(b, "count", 1);
      if (count < 1 || count > 1000000) return problem(400, "count must be between 1 and 1000000");
      int64_t delay = field<int64_t>(b, "delay_ms", 0);
      if (delay < 0 || delay > 600000) return problem(400, "delay_ms must be between 0 and 600000");
      f.delay = std::chrono::milliseconds(delay);
      f.drop = field<bool>(b, "drop", false);
      int kinds = f.drop ? 1 : 0;
      if (b.contains("error")) {
        ++kinds;
        const json& e = b["error"];
        if (!e.is_object()) return problem(400, "error must be an object with code and message");
        std::string code = field<std::string>(e, "code", "");
        f.code = codeFromName(code);
        if (!f.code) return problem(400, "unknown Connect code " + goQuote(code));
        f.message = field<std::string>(e, "message", "");
      }
      if (b.contains("http")) {
        ++kinds;
        const json& h = b["http"];
        if (!h.is_object()) return problem(400, "http must be an object with status and body");
        int status = field<int>(h, "status", 0);
        if (status < 100 || status > 599) return problem(400, "http.status must be between 100 and 599");
        HttpResponse raw;
        raw.status = status;
        raw.body = field<std::string>(h, "body", "");
        raw.set("Content-Type", field<std::string>(h, "content_type", "text/plain; charset=utf-8"));
        f.raw = std::move(raw);
      }
      if (kinds > 1) return problem(400, "give one of error, http and drop (with or without delay_ms)");
      if (kinds == 0 && delay == 0) return problem(400, "a fault needs error, http, drop or delay_ms");
      d_.faults.add(resolved, f, count);
      return answer(200, {{"path", resolved}, {"count", count}});
    }
    if (path == "device/approve" || path == "device/deny") {
      if (m != "POST") return methodNotAllowed("POST");
      json b = parseBody(req);
      std::string code = field<std::string>(b, "user_code", "");
      std::string device = field<std::string>(b, "device_code", "");
      if (code.empty() && !device.empty()) code = d_.tokens.userCodeOf(device);
      if (code.empty()) return problem(404, "no such device code: give user_code or device_code");
      bool approve = path == "device/approve";
      const User* u = d_.signin_user();
      std::string email = field<std::string>(b, "email", "");
      if (!email.empty()) u = d_.world.users().byEmail(email);
      if (!u || !u->active) return problem(404, "no active user " + goQuote(email));
      std::optional<std::vector<std::string>> scopes;
      if (b.contains("scopes")) scopes = field<std::vector<std::string>>(b, "scopes", {});
      auto done = d_.tokens.decideDevice(code, approve, u->id, scopes);
      if (!done) return problem(done.error() == "unknown code" ? 404 : 409, done.error());
      return answer(200, {{"user_code", code}, {"email", u->email}, {"approved", approve}});
    }
    if (path == "tokens/issue") {
      if (m != "POST") return methodNotAllowed("POST");
      json b = parseBody(req);
      std::string email = field<std::string>(b, "email", "");
      const User* u = email.empty() ? d_.signin_user() : d_.world.users().byEmail(email);
      if (!u) return problem(404, "no user " + goQuote(email));
      std::vector<std::string> all(std::begin(kKnownScopes), std::end(kKnownScopes));
      auto scopes = field<std::vector<std::string>>(b, "scopes", all);
      TokenGrant g = d_.tokens.mint(u->id, scopes);
      json out = {{"access_token", g.access_token}, {"token_type", "bearer"}, {"expires_in", g.expires_in},
                  {"scope", g.scope}, {"email", u->email}};
      if (!g.refresh_token.empty()) out["refresh_token"] = g.refresh_token;
      return answer(200, out);
    }
    if (path == "tokens/expire") {
      if (m != "POST") return methodNotAllowed("POST");
      json b = parseBody(req);
      std::string email = field<std::string>(b, "email", "");
      std::optional<std::string> who;
      if (!email.empty()) {
        const User* u = d_.world.users().byEmail(email);
        if (!u) return problem(404, "no user " + goQuote(email));
        who = u->id;
      }
      return answer(200, {{"expired", d_.tokens.expireAccessTokens(who)}});
    }
    if (path == "clock") {
      if (m != "GET") return methodNotAllowed("GET");
      return answer(200, {{"now", rfc3339(d_.clock.now())}});
    }
    if (path == "clock/advance") {
      if (m != "POST") return methodNotAllowed("POST");
      json b = parseBody(req);
      int64_t ms = field<int64_t>(b, "ms", 0) + field<int64_t>(b, "seconds", 0) * 1000;
      if (ms < 0) return problem(400, "the clock only moves forward");
      d_.clock.advance(std::chrono::milliseconds(ms));
      d_.world.settle();
      return answer(200, {{"now", rfc3339(d_.clock.now())}});
    }
    if (path == "network-usage") {
      if (m != "POST") return methodNotAllowed("POST");
      json b = parseBody(req);
      if (!b.contains("unavailable")) return problem(400, "give unavailable: true or false");
      d_.world.setNetworkUsageUnavailable(field<bool>(b, "unavailable", false));
      return answer(200, {{"unavailable", d_.world.networkUsageUnavailable()}});
    }
    if (path == "versions") {
      if (m != "POST") return methodNotAllowed("POST");
      json b = parseBody(req);
      std::string name = field<std::string>(b, "name", "");
      std::string version = field<std::string>(b, "latest_version", "");
      if (version.empty()) return problem(400, "latest_version is required");
      if (!d_.world.setLatestVersion(name, version)) return problem(404, "no chart or addon source " + goQuote(name));
      return answer(200, {{"name", name}, {"latest_version", version}});
    }
    if (path == "state") {
      if (m != "GET") return methodNotAllowed("GET");
      d_.world.settle();
      return answer(200, d_.world.toJson());
    }
    if (path == "reset") {
      if (m != "POST") return methodNotAllowed("POST");
      d_.reset();
      return answer(200, json::object());
    }
  } catch (const BadRequest& e) {
    return problem(400, e.message);
  } catch (const json::exception& e) {
    return problem(400, std::string("bad request: ") + e.what());
  }
  return problem(404, "no control endpoint " + goQuote(req.path));
}

}  // namespace kelvo::sim
