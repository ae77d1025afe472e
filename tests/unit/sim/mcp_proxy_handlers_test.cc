// The MCP proxy procedures as a client calls them, through the whole
// simulator: what the answers, the journal and the state hold of secrets and
// token values, and a readiness check that waits on the platform's clock.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/app.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;

// Runs requests through Simulator::handle directly, with no socket. SetUp obtains an access token
// through the control paths under /_sim/, then creates the MCP proxy addon whose name the
// procedures take. The helpers build on each other: call parses what raw returns, and raw and
// control both go through send.
class McpProxyHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimOptions o;
    // With no provisioning time the addon can be used right after its creation, without moving the
    // clock.
    o.provision_time = std::chrono::milliseconds(0);
    auto s = Simulator::create(o);
    ASSERT_TRUE(s) << s.error().text();
    sim = std::move(*s);
    // Must come before the first call, because raw puts this token into the authorization header.
    token = json::parse(send("/_sim/tokens/issue", "{}", {}).body)["access_token"];
    auto [status, body] = call("CreateAddon", {{"sourceRef", "mcpproxy"}});
    ASSERT_EQ(status, 200) << body;
    addon = body["addon"]["meta"]["name"];
  }
  HttpResponse send(const std::string& path, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest r;
    // Only the state and journal paths are read with GET; the rest, procedures included, are
    // posted.
    r.method = path.ends_with("/state") || path.ends_with("/journal") ? "GET" : "POST";
    r.target = r.path = path;
    r.body = body;
    r.headers = std::move(headers);
    // Every request carries a local host header and is marked as coming from loopback, as one from
    // a client on this machine would be.
    r.headers.emplace_back("host", "127.0.0.1:8470");
    r.from_loopback = true;
    return sim->handle(r);
  }
  // Returns the response itself, which the readiness test needs: a waiting answer has no body to
  // parse yet, only its later function.
  HttpResponse raw(const std::string& procedure, const json& body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    headers.emplace_back("authorization", "Bearer " + token);
    return send("/kelvo.v1.KelvoService/" + procedure, body.dump(), std::move(headers));
  }
  // The answer's status and JSON body.
  std::pair<int, json> call(const std::string& procedure, const json& body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpResponse r = raw(procedure, body, std::move(headers));
    // The last argument turns parse exceptions off, so a body that is not JSON gives a discarded
    // value and the status can still be checked.
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  json control(const std::string& path, const json& body = json::object()) {
    return json::parse(send("/_sim/" + path, body.dump(), {}).body);
  }
  // Joins the journal, the state and the given answers into one text, so a single search covers
  // each place where a value could surface. Call it last, since the journal grows with the
  // requests.
  std::string everythingShown(const std::vector<std::string>& answers) {
    std::string all = send("/_sim/journal", "", {}).body + send("/_sim/state", "", {}).body;
    for (const auto& a : answers) all += a;
    return all;
  }

  std::unique_ptr<Simulator> sim;
  std::string token, addon;
};

TEST_F(McpProxyHandlersTest, SecretsAndTokenValuesStayWriteOnly) {
  const std::string secret = "sk-never-shown", plain = "plain-never-shown";
  std::vector<std::string> answers;
  // Checks for status 200 and stores the answer's text in call order. The erase further down
  // depends on that order, so a call added before it shifts the positions.
  auto keep = [&](std::pair<int, json> r) {
    EXPECT_EQ(r.first, 200) << r.second;
    answers.push_back(r.second.dump());
    return r.second;
  };
  keep(call("CreateMCPProxyUpstream",
            {{"addonName", addon},
             {"upstream",
              {{"name", "api"},
               {"protocol", "http"},
               {"url", "https://api.example/mcp"},
               {"enabled", true},
               {"headers", {{"Authorization", "Bearer ${secret:api}"}, {"X-Key", plain}}}}}}));
  json put = keep(call("PutMCPProxySecret", {{"addonName", addon}, {"name", "api"}, {"value", secret}},
                       {{"idempotency-key", "k-1"}, {"x-request-id", "r-1"}}));
  // Compared whole, so an extra field that held the value would fail here.
  EXPECT_EQ(put["secret"], json({{"name", "api"}, {"type", "secret"}, {"reference", "${secret:api}"}}));
  // The two headers are echoed back. The configuration version starts at 1, the upstream makes it
  // 2 and the secret 3; it is a string because protobuf's JSON form writes 64-bit integers that
  // way.
  EXPECT_EQ(put["mutation"], json({{"idempotencyKey", "k-1"}, {"requestId", "r-1"}, {"configVersion", "3"}}));
  keep(call("ListMCPProxySecrets", {{"addonName", addon}}));

  json created = keep(call("CreateMCPProxyToken", {{"addonName", addon}, {"name", "ci"}, {"expiresIn", "24h"}}));
  json rotated = keep(call("RotateMCPProxyToken", {{"addonName", addon}, {"tokenName", "ci"}}));
  const std::string first = created["tokenValue"], second = rotated["tokenValue"];
  // An empty value would be found in any text, and two equal values would make the check of the
  // old one below meaningless, so both stop the test.
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  EXPECT_FALSE(keep(call("GetMCPProxyToken", {{"addonName", addon}, {"tokenName", "ci"}})).contains("tokenValue"));
  keep(call("ListMCPProxyTokens", {{"addonName", addon}}));

  // The control API stands for a client of the proxy presenting a token.
  json old_value = control("mcpproxy/tokens/check", {{"addon", addon}, {"token", first}});
  // Rotation ends the first value at once, and the refusal does not say which token it used to
  // belong to.
  EXPECT_EQ(old_value, json({{"valid", false}, {"reason", "unknown MCP proxy token"}}));
  json new_value = control("mcpproxy/tokens/check", {{"addon", addon}, {"token", second}});
  EXPECT_EQ(new_value["valid"], true);
  EXPECT_EQ(new_value["token"], "ci");

  // Answers 0 to 2 are the upstream, the stored secret and the secret list; 3 and 4 create and
  // rotate the token. The erase drops just those two, leaving the later get and list answers in
  // the search.
  answers.erase(answers.begin() + 3, answers.begin() + 5);  // the create and rotate answers carry the values
  std::string shown = everythingShown(answers);
  for (const auto& value : {secret, plain, first, second}) EXPECT_EQ(shown.find(value), std::string::npos) << value;
}

TEST_F(McpProxyHandlersTest, ReadinessWaitsOnThePlatformsClock) {
  ASSERT_EQ(call("CreateBot", {{"name", "b1"}}).first, 200);
  // The order is needed: the profile names the upstream, and the assignment names the profile and
  // the bot created above. The upstream's tools are left unreviewed, which is what the check will
  // wait for.
  for (const auto& [procedure, body] : std::vector<std::pair<std::string, json>>{
           {"CreateMCPProxyUpstream",
            {{"addonName", addon}, {"upstream", {{"name", "docs"}, {"protocol", "stdio"}, {"command", "docs"}}}}},
           {"CreateMCPProxyProfile", {{"addonName", addon}, {"profile", {{"name", "all"}, {"upstreamNames", {"docs"}}}}}},
           {"AssignMCPProxyBot", {{"addonName", addon}, {"profileName", "all"}, {"botId", "b1"}}},
       }) {
    auto [status, r] = call(procedure, body);
    ASSERT_EQ(status, 200) << procedure << ": " << r;
  }
  json check = {{"addonName", addon}, {"botId", "b1"}, {"tools", {{{"id", "docs:search"}}}}, {"waitMs", 5000}};

  // The tool awaits review: the answer waits, and the journal shows the call.
  HttpResponse waiting = raw("CheckMCPProxyReadiness", check);
  // A set later function means the answer is still open. Each call to it asks again, and it
  // returns nothing until the check is settled.
  ASSERT_TRUE(waiting.later);
  EXPECT_FALSE(waiting.later());
  // The readiness call is still the last entry here and after the clock is moved, so the control
  // requests made in between add nothing behind it.
  EXPECT_EQ(control("journal")["entries"].back()["waiting"], true);
  // Six seconds pass the limit of 5000 ms, yet the answer reports 5000 and not 6000. No real time
  // has to go by.
  control("clock/advance", {{"seconds", 6}});
  std::optional<HttpResponse> gave_up = waiting.later();
  ASSERT_TRUE(gave_up);
  json r = json::parse(gave_up->body);
  EXPECT_EQ(r["verdict"], "not_ready");
  EXPECT_EQ(r["waitedMs"], 5000) << "the wait is bounded by wait_ms of platform time";
  EXPECT_EQ(r["tools"][0]["reason"], "approval_pending");
  json entry = control("journal")["entries"].back();
  EXPECT_EQ(entry["waiting"], false);
  EXPECT_EQ(entry["status"], 200);

  // An approval while the check waits ends the wait at once.
  waiting = raw("CheckMCPProxyReadiness", check);
  ASSERT_TRUE(waiting.later);
  ASSERT_EQ(call("ReviewMCPProxyTools",
                 {{"addonName", addon}, {"upstreamName", "docs"}, {"action", "approve"}, {"toolNames", {"search"}}})
                .first,
            200);
  std::optional<HttpResponse> ready = waiting.later();
  ASSERT_TRUE(ready);
  EXPECT_EQ(json::parse(ready->body)["verdict"], "ready");

  // A wrong pin is a refusal: nothing to wait for.
  check["tools"][0]["pinHash"] = "sha256:0000";
  HttpResponse pinned = raw("CheckMCPProxyReadiness", check);
  EXPECT_FALSE(pinned.later);
  EXPECT_EQ(json::parse(pinned.body)["tools"][0]["status"], "mismatch");
}

TEST_F(McpProxyHandlersTest, OtherAddonKindsAndUnknownAddonsAreRefused) {
  auto [created, git] = call("CreateAddon", {{"sourceRef", "git-proxy"}});
  ASSERT_EQ(created, 200);
  // The addon exists but is of another kind, which gives failed_precondition with HTTP status 400.
  // An unknown name gives not_found instead.
  auto [status, body] = call("ListMCPProxyUpstreams", {{"addonName", git["addon"]["meta"]["name"]}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["code"], "failed_precondition");
  EXPECT_EQ(call("ListMCPProxyUpstreams", {{"addonName", "nope"}}).second["code"], "not_found");
}

}  // namespace
}  // namespace kelvo::sim
