// An MCP proxy's state in the state file. Secrets, token values and plain
// header and environment values appear only as the digests the model keeps.

#include "sim/model/mcp_proxy_model.h"

#include <nlohmann/json.hpp>

#include "sim/model/proto_json.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;

// Times are saved as whole milliseconds since the clock's epoch. The cast cuts off anything finer,
// so a moment can come back slightly earlier after a save and load.
int64_t millis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
TimePoint fromMillis(int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

}  // namespace

// Writes the state as it stands, without settling first. An upstream whose connect time has
// already run out may therefore be saved with discovery_due still set; the first call that settles
// after a load catches up.
json McpProxyModel::toJson() const {
  json ups = json::array();
  for (const auto& u : upstreams_) {
    json tools = json::array();
    for (const auto& t : u.tools)
      tools.push_back({{"name", t.name}, {"description", t.description}, {"tier", t.tier}, {"hash", t.hash},
                       {"approval", t.approval}});
    json uj = {{"name", u.name},
               {"protocol", u.protocol},
               {"url", u.url},
               {"command", u.command},
               {"args", u.args},
               {"working_directory", u.working_directory},
               {"trust_mode", u.trust_mode},
               {"enabled", u.enabled},
               {"quarantined", u.quarantined},
               {"headers", u.headers},
               {"environment", u.environment},
               {"created_at_ms", millis(u.created_at)},
               {"connecting_until_ms", millis(u.connecting_until)},
               {"discovery_due", u.discovery_due},
               {"tools", tools}};
    // The two optional times are written only when set. loadJson tests for the key, so an upstream
    // that was never restarted comes back with no time instead of the epoch.
    if (u.restarted_at) uj["restarted_at_ms"] = millis(*u.restarted_at);
    if (u.refreshed_at) uj["refreshed_at_ms"] = millis(*u.refreshed_at);
    ups.push_back(std::move(uj));
  }
  json secrets = json::object();
  for (const auto& [name, s] : secrets_)
    secrets[name] = {{"digest", s.digest}, {"created_at_ms", millis(s.created_at)},
                     {"updated_at_ms", millis(s.updated_at)}};
  json profiles = json::array();
  for (const auto& p : profiles_) profiles.push_back(protoJson(p));
  json tokens = json::array();
  for (const auto& t : tokens_) {
    json tj = {{"token", protoJson(t.meta)}, {"digest", t.digest}};
    // A missing lifetime_ms is how a token that never expires is recorded; writing 0 instead would
    // load as a lifetime of zero.
    if (t.lifetime) tj["lifetime_ms"] = t.lifetime->count();
    if (!t.bot.empty()) tj["bot"] = t.bot;
    tokens.push_back(std::move(tj));
  }
  json bots = json::object();
  for (const auto& [bot, a] : bots_) bots[bot] = {{"profiles", a.profiles}, {"token", a.token}};
  return {{"config_version", config_version_}, {"upstreams", ups},   {"secrets", secrets},
          {"profiles", profiles},              {"tokens", tokens},   {"bots", bots}};
}

// Fills a separate model and moves it over this one only at the end, so a state that fails to load
// leaves the current one untouched. Keys read with at() are required; those read with value() fall
// back to a default, so a state without them still loads.
Result<void> McpProxyModel::loadJson(const json& j) {
  McpProxyModel m;
  try {
    // value() returns the type of its default. The int64_t here, and in the times below, keeps the
    // number from being read as an int.
    m.config_version_ = j.value("config_version", int64_t{1});
    for (const auto& uj : j.value("upstreams", json::array())) {
      Upstream u;
      u.name = uj.at("name").get<std::string>();
      u.protocol = uj.value("protocol", "");
      u.url = uj.value("url", "");
      u.command = uj.value("command", "");
      u.args = uj.value("args", std::vector<std::string>{});
      u.working_directory = uj.value("working_directory", "");
      u.trust_mode = uj.value("trust_mode", "");
      u.enabled = uj.value("enabled", true);
      u.quarantined = uj.value("quarantined", false);
      u.headers = uj.value("headers", std::map<std::string, std::string>{});
      u.environment = uj.value("environment", std::map<std::string, std::string>{});
      u.created_at = fromMillis(uj.value("created_at_ms", int64_t{0}));
      // An absent time becomes the epoch, which link() treats as already past for any later
      // moment, so such an upstream does not wait to connect.
      u.connecting_until = fromMillis(uj.value("connecting_until_ms", int64_t{0}));
      if (uj.contains("restarted_at_ms")) u.restarted_at = fromMillis(uj.at("restarted_at_ms").get<int64_t>());
      if (uj.contains("refreshed_at_ms")) u.refreshed_at = fromMillis(uj.at("refreshed_at_ms").get<int64_t>());
      // Without the key, discovery counts as due, and the tools are listed again at the first
      // settle that finds the upstream connected.
      u.discovery_due = uj.value("discovery_due", true);
      // A tool saved without an approval comes back as pending, so it waits for a review and is
      // not taken as approved.
      for (const auto& tj : uj.value("tools", json::array()))
        u.tools.push_back(Tool{.name = tj.at("name").get<std::string>(),
                               .description = tj.value("description", ""),
                               .tier = tj.value("tier", "read"),
                               .hash = tj.value("hash", ""),
                               .approval = tj.value("approval", "pending")});
      m.upstreams_.push_back(std::move(u));
    }
    // This needs a named copy: items() only refers to the object it is called on, and before C++23
    // a temporary from value() would be gone by the time the loop body ran. The array loops
    // iterate over the temporary itself, which the loop keeps alive.
    const json secrets = j.value("secrets", json::object());
    for (const auto& [name, sj] : secrets.items())
      m.secrets_[name] = Secret{.digest = sj.at("digest").get<std::string>(),
                                .created_at = fromMillis(sj.value("created_at_ms", int64_t{0})),
                                .updated_at = fromMillis(sj.value("updated_at_ms", int64_t{0}))};
    for (const auto& pj : j.value("profiles", json::array())) {
      kelvo::v1::MCPProxyProfile p;
      // fromProtoJson reports failure through its result, so it needs its own check next to the
      // catch below.
      if (!fromProtoJson(pj, &p)) return fail("malformed MCP proxy profile");
      m.profiles_.push_back(std::move(p));
    }
    for (const auto& tj : j.value("tokens", json::array())) {
      Token t;
      if (!fromProtoJson(tj.at("token"), &t.meta)) return fail("malformed MCP proxy token");
      t.digest = tj.at("digest").get<std::string>();
      if (tj.contains("lifetime_ms")) t.lifetime = std::chrono::milliseconds(tj.at("lifetime_ms").get<int64_t>());
      t.bot = tj.value("bot", "");
      m.tokens_.push_back(std::move(t));
    }
    const json bots = j.value("bots", json::object());
    for (const auto& [bot, bj] : bots.items())
      m.bots_[bot] = BotAccess{.profiles = bj.value("profiles", std::vector<std::string>{}),
                               .token = bj.value("token", "")};
  } catch (const json::exception& e) {
    // A missing required key and a value of the wrong type both throw a json::exception, so both
    // end here with the library's own text in the message.
    return fail(std::string("malformed MCP proxy state: ") + e.what());
  }
  *this = std::move(m);
  return {};
}

}  // namespace kelvo::sim
