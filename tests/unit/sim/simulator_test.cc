// The simulator as one handler: sign-in flows, the control API and the
// rules shared by all procedures, without a network.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/url_encoding.h"
#include "kelvo/v1/api.pb.h"
#include "sim/app.h"
#include "sim/oauth/crypto.h"
#include "sim/oauth/oauth_server.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;
namespace v1 = kelvo::v1;

const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

class SimulatorTest : public ::testing::Test {
 protected:
  void start(SimOptions o = {}) {
    o.provision_time = std::chrono::milliseconds(0);
    auto s = Simulator::create(o);
    ASSERT_TRUE(s) << s.error().text();
    sim = std::move(*s);
  }

  HttpResponse send(std::string method, std::string target, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = target;
    r.path = target.substr(0, target.find('?'));
    if (target.find('?') != std::string::npos) r.query = target.substr(target.find('?') + 1);
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.headers.emplace_back("host", "127.0.0.1:8470");
    r.from_loopback = true;
    return sim->handle(r);
  }
  HttpResponse form(const std::string& path, const std::string& body) {
    return send("POST", path, body, {{"content-type", "application/x-www-form-urlencoded"}});
  }
  HttpResponse call(const std::string& procedure, const std::string& json_body, const std::string& token,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("content-type", "application/json");
    if (!token.empty()) extra.emplace_back("authorization", "Bearer " + token);
    return send("POST", "/kelvo.v1." + procedure, json_body, extra);
  }
  std::string token(const std::string& email, const std::string& scopes = "") {
    std::string body = R"({"email":")" + email + "\"" + (scopes.empty() ? "" : ",\"scopes\":" + scopes) + "}";
    return json::parse(send("POST", "/_sim/tokens/issue", body).body)["access_token"];
  }

  std::unique_ptr<Simulator> sim;
};

TEST_F(SimulatorTest, DeviceLoginThenWhoAmI) {
  start();
  EXPECT_EQ(form("/_auth/hydra/oauth2/fallbacks/device/code", "client_id=kelvo-cli").status, 404)
      << "the client's first path does not exist here, so it falls through";
  HttpResponse d = form(kDeviceAuthPath, "client_id=kelvo-cli&scope=openid+offline_access");
  ASSERT_EQ(d.status, 200) << d.body;
  json dj = json::parse(d.body);
  EXPECT_EQ(dj["verification_uri"], "http://127.0.0.1:8470/_auth/hydra/oauth2/device/verify");
  std::string poll = "client_id=kelvo-cli&device_code=" + dj["device_code"].get<std::string>() +
                     "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";
  HttpResponse pending = form(kTokenPath, poll);
  EXPECT_EQ(pending.status, 400);
  EXPECT_EQ(json::parse(pending.body)["error"], "authorization_pending");

  // The verification page knows the code and lets a person approve it.
  HttpResponse page = send("GET", std::string(kDeviceVerifyPath) + "?user_code=" + dj["user_code"].get<std::string>());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(dj["user_code"].get<std::string>()), std::string::npos);
  HttpResponse approved =
      form(kDeviceVerifyPath, "user_code=" + dj["user_code"].get<std::string>() + "&user=admin%40kelvo.local&decision=approve");
  EXPECT_EQ(approved.status, 200);
  EXPECT_NE(approved.body.find("Device approved"), std::string::npos);

  HttpResponse granted = form(kTokenPath, poll);
  ASSERT_EQ(granted.status, 200) << granted.body;
  std::string access = json::parse(granted.body)["access_token"];
  HttpResponse who = call("KelvoService/WhoAmI", "{}", access);
  ASSERT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(json::parse(who.body)["email"], "admin@kelvo.local") << "the person who approved signs in";
  EXPECT_EQ(json::parse(form(kTokenPath, poll).body)["error"], "invalid_grant") << "a device code is used once";
}

TEST_F(SimulatorTest, AutoApprovedDeviceCodeAndBrowserLogin) {
  SimOptions o;
  o.auto_approve = true;
  o.user = "admin@kelvo.local";
  start(o);
  json dj = json::parse(form(kDeviceAuthPath, "client_id=kelvo-cli&scope=openid+offline_access").body);
  HttpResponse t = form(kTokenPath, "client_id=kelvo-cli&device_code=" + dj["device_code"].get<std::string>() +
                                        "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  ASSERT_EQ(t.status, 200) << t.body;
  std::string access = json::parse(t.body)["access_token"];
  HttpResponse who = call("KelvoService/WhoAmI", "{}", access);
  ASSERT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(json::parse(who.body)["email"], "admin@kelvo.local");
  EXPECT_EQ(json::parse(who.body)["isAdmin"], true);

  std::string redirect = "http%3A%2F%2F127.0.0.1%3A38081%2Foauth2%2Fcallback";
  HttpResponse auth = send("GET", std::string(kAuthPath) + "?client_id=kelvo-cli&code_challenge=" + kChallenge +
                                      "&code_challenge_method=S256&redirect_uri=" + redirect +
                                      "&response_type=code&scope=openid+offline_access&state=s-123");
  ASSERT_EQ(auth.status, 302);
  std::string location;
  for (const auto& [k, v] : auth.headers)
    if (k == "Location") location = v;
  ASSERT_TRUE(location.starts_with("http://127.0.0.1:38081/oauth2/callback?code=")) << location;
  EXPECT_TRUE(location.ends_with("&state=s-123")) << location;
  auto q = parseForm(location.substr(location.find('?') + 1));
  HttpResponse tok = form(kTokenPath, "client_id=kelvo-cli&code=" + queryEscape(formValue(q, "code")) +
                                          "&code_verifier=" + kVerifier +
                                          "&grant_type=authorization_code&redirect_uri=" + redirect);
  ASSERT_EQ(tok.status, 200) << tok.body;
  EXPECT_FALSE(json::parse(tok.body)["refresh_token"].get<std::string>().empty());
}

TEST_F(SimulatorTest, AuthorizationRequestsThatCannotBeServed) {
  start();
  // An untrusted redirect URI is never followed: the error stays on our page.
  HttpResponse foreign = send("GET", std::string(kAuthPath) + "?client_id=kelvo-cli&redirect_uri=https%3A%2F%2Fevil.example%2Fcb");
  EXPECT_EQ(foreign.status, 400);
  // Without PKCE the client is sent back with an error and its state.
  HttpResponse no_pkce = send("GET", std::string(kAuthPath) +
                                         "?client_id=kelvo-cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A38080%2Fcb"
                                         "&response_type=code&state=st");
  ASSERT_EQ(no_pkce.status, 302);
  EXPECT_NE(no_pkce.headers.back().second.find("error=invalid_request"), std::string::npos);
  EXPECT_TRUE(no_pkce.headers.back().second.ends_with("state=st"));

  // Without --auto-approve a consent page comes first; denying it redirects with access_denied.
  HttpResponse consent = send("GET", std::string(kAuthPath) + "?client_id=kelvo-cli&code_challenge=" + kChallenge +
                                         "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A38080%2Fcb"
                                         "&response_type=code&scope=openid+purchase_limits&state=st");
  ASSERT_EQ(consent.status, 200);
  EXPECT_NE(consent.body.find("value=\"purchase_limits\">"), std::string::npos) << "optional scope unticked";
  size_t at = consent.body.find("name=\"challenge\" value=\"") + 24;
  std::string challenge = consent.body.substr(at, consent.body.find('"', at) - at);
  HttpResponse denied = form(kConsentPath, "challenge=" + challenge + "&user=dev%40kelvo.local&decision=deny");
  EXPECT_EQ(denied.status, 303);
  EXPECT_NE(denied.headers.back().second.find("error=access_denied"), std::string::npos);
  EXPECT_EQ(form(kConsentPath, "challenge=" + challenge + "&decision=approve").status, 400) << "used up";
}

TEST_F(SimulatorTest, AccessRulesOfTheProcedures) {
  start();
  EXPECT_EQ(call("KelvoService/WhoAmI", "{}", "").status, 401);
  EXPECT_EQ(call("KelvoService/WhoAmI", "{}", "kat_forged").status, 401);
  std::string dev = token("dev@kelvo.local", R"(["openid","offline_access"])");
  std::string admin = token("admin@kelvo.local");
  EXPECT_EQ(call("AdminService/ListUsers", "{}", dev).status, 403);
  HttpResponse users = call("AdminService/ListUsers", "{}", admin);
  ASSERT_EQ(users.status, 200);
  EXPECT_EQ(json::parse(users.body)["users"].size(), 4u);

  HttpResponse budget = call("KelvoService/UpdateAccountBudget", R"({"allocationWeeklyBudgetEurMicros":"1"})", dev);
  EXPECT_EQ(budget.status, 403) << "spending limits need the purchase_limits scope";
  EXPECT_EQ(call("KelvoService/ListBots", R"({"version":7})", dev).status, 400);

  send("POST", "/_sim/tokens/expire", R"({"email":"dev@kelvo.local"})");
  EXPECT_EQ(call("KelvoService/ListBots", "{}", dev).status, 401);
  EXPECT_EQ(call("KelvoService/ListBots", "{}", admin).status, 200);
}

TEST_F(SimulatorTest, RepeatedIdempotencyKeyReplaysTheMutation) {
  start();
  std::string dev = token("dev@kelvo.local");
  auto create = [&](const std::string& body) {
    return call("KelvoService/CreateBot", body, dev, {{"idempotency-key", "same"}}).status;
  };
  EXPECT_EQ(create(R"({"name":"first"})"), 200);
  EXPECT_EQ(create(R"({"name":"first"})"), 200);
  EXPECT_EQ(create(R"({"name":"second"})"), 400);
  EXPECT_EQ(json::parse(call("KelvoService/ListBots", "{}", dev).body)["bots"].size(), 1u);
}

TEST_F(SimulatorTest, ControlApiRefusesWhatItCannotDo) {
  start();
  HttpRequest remote;
  remote.method = "GET";
  remote.path = remote.target = "/_sim/journal";
  EXPECT_EQ(sim->handle(remote).status, 403) << "loopback only";

  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/_sim/faults", "{not json", 400},
      {"POST", "/_sim/faults", "[1,2]", 400},
      {"POST", "/_sim/faults", R"({"procedure":"NoSuchThing","drop":true})", 400},
      {"POST", "/_sim/faults", R"({"procedure":"ListBots"})", 400},
      {"POST", "/_sim/faults", R"({"procedure":"ListBots","error":{"code":"bogus"}})", 400},
      {"POST", "/_sim/faults", R"({"procedure":"ListBots","drop":true,"http":{"status":500}})", 400},
      {"POST", "/_sim/faults", R"({"procedure":"ListBots","count":"two","drop":true})", 400},
      {"POST", "/_sim/device/approve", R"({"user_code":"ZZZZ-ZZZZ"})", 404},
      {"POST", "/_sim/clock/advance", R"({"seconds":-5})", 400},
      {"POST", "/_sim/clock/advance", R"({"ms":1.5})", 400},
      {"POST", "/_sim/tokens/issue", R"({"scopes":["openid",7]})", 400},
      {"GET", "/_sim/faults/extra", "", 404},
      {"PUT", "/_sim/reset", "", 405},
      {"POST", "/_sim/faults", R"({"procedure":"KelvoService/ListBots","error":{"code":"unavailable"}})", 200},
      {"POST", "/_sim/faults", R"({"procedure":"/_auth/hydra/oauth2/token","http":{"status":502}})", 200},
  };
  for (const auto& c : cases) {
    HttpResponse r = send(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
  }
  HttpResponse patch = send("PATCH", "/_sim/faults/");
  EXPECT_EQ(patch.status, 405);
  EXPECT_NE(std::find(patch.headers.begin(), patch.headers.end(), std::pair<std::string, std::string>("Allow", "GET, POST, DELETE")),
            patch.headers.end());
  json listed = json::parse(send("GET", "/_sim/").body)["endpoints"];
  EXPECT_EQ(listed.front(), "GET journal?since=N");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "POST clock/advance"), listed.end());

  json pending = json::parse(send("GET", "/_sim/faults").body)["faults"];
  EXPECT_TRUE(pending.contains("/kelvo.v1.KelvoService/ListBots"));
  EXPECT_EQ(form(kTokenPath, "grant_type=refresh_token").status, 502);
  send("POST", "/_sim/reset");
  EXPECT_TRUE(json::parse(send("GET", "/_sim/faults").body)["faults"].empty());
}

TEST_F(SimulatorTest, SeedingAddsRunningBotsOutsideTheQuota) {
  start();
  std::string dev = token("dev@kelvo.local");
  ASSERT_EQ(call("KelvoService/CreateBot", R"({"name":"seed-2"})", dev).status, 200);
  // More bots than the free quota allows, and a name already taken skipped.
  HttpResponse seeded = send("POST", "/_sim/bots/seed", R"({"count":40})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  EXPECT_EQ(json::parse(seeded.body)["added"], 40);
  json bots = json::parse(call("KelvoService/ListBots", "{}", dev).body)["bots"];
  ASSERT_EQ(bots.size(), 41u);
  EXPECT_EQ(bots[1]["meta"]["name"], "seed-1");
  EXPECT_EQ(bots[2]["meta"]["name"], "seed-3");
  EXPECT_EQ(bots[40]["meta"]["name"], "seed-41");
  EXPECT_EQ(bots[40]["phase"], "Running");
  EXPECT_EQ(call("KelvoService/CreateBot", R"({"name":"one more"})", dev).status, 200)
      << "seeded bots use none of the quota";

  for (const char* body : {R"({"count":0})", R"({"count":100001})", R"({"count":1,"prefix":""})"})
    EXPECT_EQ(send("POST", "/_sim/bots/seed", body).status, 400) << body;
  EXPECT_EQ(send("POST", "/_sim/bots/seed", R"({"count":1,"email":"nobody@x"})").status, 404);
}

TEST_F(SimulatorTest, RichSeedsFillEveryFieldOfABot) {
  start();
  std::string dev = token("dev@kelvo.local");
  ASSERT_EQ(send("POST", "/_sim/bots/seed", R"({"count":2,"rich":true})").status, 200);
  json bots = json::parse(call("KelvoService/ListBots", "{}", dev).body)["bots"];
  ASSERT_EQ(bots.size(), 2u);
  const json& bot = bots[1];  // the second: the first leaves learning mode off, its default
  const auto* d = kelvo::v1::Bot::descriptor();
  for (int i = 0; i < d->field_count(); ++i) EXPECT_TRUE(bot.contains(d->field(i)->json_name())) << d->field(i)->name();
  EXPECT_EQ(bot["addonStatuses"].size(), 2u);
  EXPECT_NE(bots[0]["meta"]["uid"], bot["meta"]["uid"]);
  EXPECT_EQ(bots[0]["phase"], "Running");
}

TEST_F(SimulatorTest, JournalShowsCallsWithoutSecrets) {
  start();
  std::string dev = token("dev@kelvo.local");
  call("KelvoService/GetBot", R"({"name":"x"})", dev, {{"x-request-id", "r-1"}, {"connect-timeout-ms", "5000"}});
  form(kTokenPath, "client_id=kelvo-cli&grant_type=refresh_token&refresh_token=krt_secret");
  json entries = json::parse(send("GET", "/_sim/journal").body)["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["request"]["name"], "x");
  EXPECT_EQ(entries[0]["code"], "not_found");
  EXPECT_EQ(entries[0]["caller"], "dev@kelvo.local");
  EXPECT_EQ(entries[0]["headers"]["authorization"], true);
  EXPECT_EQ(entries[0]["headers"]["x-request-id"], "r-1");
  EXPECT_EQ(entries[0]["headers"]["connect-timeout-ms"], "5000");
  EXPECT_EQ(entries[1]["form"]["keys"], json({"client_id", "grant_type", "refresh_token"}));
  EXPECT_EQ(entries[1]["form"]["fields"]["refresh_token"], "<redacted>");
  EXPECT_EQ(entries[1]["status"], 400);
  uint64_t next = json::parse(send("GET", "/_sim/journal").body)["next"];
  EXPECT_TRUE(json::parse(send("GET", "/_sim/journal?since=" + std::to_string(next)).body)["entries"].empty());
}

TEST_F(SimulatorTest, GitProxySecretsReachNeitherAnswersNorJournalNorState) {
  start();
  std::string dev = token("dev@kelvo.local");
  HttpResponse addon = call("KelvoService/CreateAddon", R"({"sourceRef":"git-proxy"})", dev);
  ASSERT_EQ(addon.status, 200) << addon.body;
  std::string name = json::parse(addon.body)["addon"]["meta"]["name"];
  const std::string secret = "ghp_never-shown";
  std::string body = R"({"addonName":")" + name + R"(","credential":{"proxyPathPrefix":"gh","host":"github.com"},)" +
                     R"("secret":{"action":"GIT_PROXY_SECRET_ACTION_REPLACE","token":")" + secret + "\"}}";
  HttpResponse created =
      call("KelvoService/CreateGitProxyCredential", body, dev, {{"idempotency-key", "k-1"}, {"x-request-id", "r-1"}});
  ASSERT_EQ(created.status, 200) << created.body;
  json r = json::parse(created.body);
  EXPECT_EQ(r["credential"]["secretConfigured"], true);
  EXPECT_EQ(r["mutation"], json({{"idempotencyKey", "k-1"}, {"requestId", "r-1"}, {"configVersion", "2"}}));

  json journal = json::parse(send("GET", "/_sim/journal").body);
  EXPECT_EQ(journal["entries"].back()["request"]["secret"]["token"], "<redacted>");
  for (const std::string& text : {created.body, journal.dump(), send("GET", "/_sim/state").body})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvo::sim
