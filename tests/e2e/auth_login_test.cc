// `kelvo auth login` and `kelvo auth logout` against kelvo-sim, each from a
// clean HOME: every way of signing in, what is saved, and that the saved
// context then works. Where a person would act (approve, deny, follow the
// browser's redirect, paste a code), the test does it while kelvo waits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/time.h"
#include "support/browser_get.h"
#include "support/kelvo_e2e.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sim_journal.h"
#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::browserGet;
using kelvo::testing::expectIdentity;
using kelvo::testing::LiveProcess;
using kelvo::testing::ProcResult;
using kelvo::testing::runProcess;
using kelvo::testing::SimProcess;
using kelvo::testing::TempDir;
using json = nlohmann::json;

// The value of a query parameter in a URL (not decoded; the simulator's
// values need no decoding).
std::string queryParam(const std::string& url, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex("[?&]" + name + "=([^&#]*)"))) return {};
  return m[1];
}

class AuthLogin : public ::testing::Test {
 protected:
  // No real browser: BROWSER names a program that does nothing.
  std::map<std::string, std::string> env() const { return {{"HOME", home_.str()}, {"BROWSER", "/bin/true"}}; }

  ProcResult kelvo(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return runProcess({.argv = args, .env = env(), .input = input});
  }
  std::unique_ptr<LiveProcess> start(std::vector<std::string> args) {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return std::make_unique<LiveProcess>(args, env());
  }

  kelvo::config::Config savedConfig() const {
    auto cfg = kelvo::config::LoadConfig(home_.str(".config/kelvo/config.yaml"));
    EXPECT_TRUE(cfg) << cfg.error().text();
    return cfg ? *cfg : kelvo::config::Config{};
  }
  bool configSaved() const { return std::filesystem::exists(home_.str(".config/kelvo/config.yaml")); }

  // The context name a login derives from the simulator's address.
  std::string simContext(const SimProcess& sim) const { return "127.0.0.1:" + std::to_string(sim.port()); }

  // The single context, cluster and user entry of `name`, pointing at the
  // simulator, current; returns the user entry.
  kelvo::config::User expectOneContext(const SimProcess& sim, const std::string& name) {
    auto cfg = savedConfig();
    EXPECT_EQ(cfg.CurrentContext, name);
    EXPECT_EQ(cfg.Clusters.size(), 1u);
    EXPECT_EQ(cfg.Contexts.size(), 1u);
    EXPECT_EQ(cfg.Users.size(), 1u);
    if (cfg.Clusters.size() != 1 || cfg.Contexts.size() != 1 || cfg.Users.size() != 1) return {};
    EXPECT_EQ(cfg.Clusters[0].Name, name);
    EXPECT_EQ(cfg.Clusters[0].cluster.Server, sim.baseUrl());
    EXPECT_EQ(cfg.Contexts[0].Name, name);
    EXPECT_EQ(cfg.Contexts[0].context.Cluster, name);
    EXPECT_EQ(cfg.Contexts[0].context.User, name);
    EXPECT_EQ(cfg.Users[0].Name, name);
    return cfg.Users[0].user;
  }

  // The saved context works for the next command.
  void expectWhoAmIWorks() {
    auto r = kelvo({"auth", "whoami"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["email"], "dev@kelvo.local");
  }

  void manualLogin(bool wholeURL);

  static std::vector<json> tokenRequests(const SimProcess& sim, const std::string& grant) {
    std::vector<json> out;
    for (const auto& e : kelvo::testing::journalEntries(sim, "/_auth/hydra/oauth2/token"))
      if (e["form"]["fields"].value("grant_type", "") == grant) out.push_back(e);
    return out;
  }
  // Plans the next answer of the token endpoint.
  static void planTokenAnswer(const SimProcess& sim, int status, const json& body) {
    json fault = {{"path", "/_auth/hydra/oauth2/token"},
                  {"http", {{"status", status}, {"body", body.dump()}, {"content_type", "application/json"}}}};
    ASSERT_EQ(sim.control("POST", "faults", fault.dump()).status, 200);
  }

  TempDir home_;
};

void expectFreshExpiry(const kelvo::config::User& u, std::chrono::seconds lifetime) {
  ASSERT_FALSE(u.Expiry.isZero());
  auto left = u.Expiry.sub(kelvo::Time::now());
  EXPECT_GT(left, lifetime - 60s);
  EXPECT_LE(left, lifetime);
}

TEST_F(AuthLogin, DeviceLoginApprovedOpensTheBrowserAndSaves) {
  SimProcess sim({"--auto-approve"});
  // The opener records its argument and process id, and lingers: kelvo must
  // neither wait for it nor hand it the output pipe (which would keep the
  // pipe open), so it is still there when kelvo has ended.
  const std::string opened = home_.str("opened");
  kelvo::testing::writeFile(home_.path() / "opener", "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" $$ > " + opened +
                                                         ".tmp\nmv " + opened + ".tmp " + opened + "\nexec sleep 30\n");
  std::filesystem::permissions(home_.path() / "opener", std::filesystem::perms::owner_all);
  auto e = env();
  e["BROWSER"] = home_.str("opener");
  auto r = runProcess({.argv = {kelvo::testing::kelvoBin(), "auth", "login", "--base-url", sim.baseUrl() + "/"},
                       .env = e});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::smatch m;
  const std::regex printed(
      "To authenticate, open:\n  (\\S+)\n\nAnd enter user code:\n  ([A-Z]{4}-[A-Z]{4})\n\n"
      "Waiting for authorization in browser...\n\n\\{\n[\\s\\S]*");
  ASSERT_TRUE(std::regex_match(r.out, m, printed)) << r.out;
  const std::string address = m[1];
  EXPECT_EQ(address, sim.baseUrl() + "/_auth/hydra/oauth2/device/verify?user_code=" + m[2].str());
  expectIdentity(r.out);
  for (int i = 0; i < 400 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(25ms);
  std::istringstream record(kelvo::testing::readFile(opened));
  std::string argument, pid;
  std::getline(record, argument);
  std::getline(record, pid);
  EXPECT_EQ(argument, address);
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(::kill(std::stoi(pid), 0), 0) << "kelvo waited for the browser, or left it the output pipe";
  ::kill(std::stoi(pid), SIGKILL);

  auto user = expectOneContext(sim, simContext(sim));
  EXPECT_TRUE(user.Token.starts_with("kat_"));
  EXPECT_TRUE(user.RefreshToken.starts_with("krt_"));
  expectFreshExpiry(user, 3600s);
  expectWhoAmIWorks();
}

TEST_F(AuthLogin, DeviceLoginDeniedOrExpired) {
  struct Case {
    std::string control, body, error;
  };
  const Case cases[] = {
      {"device/deny", "user_code", "authorization was denied by the user\n"},
      {"clock/advance", "", "device authorization code has expired\n"},
  };
  for (const auto& c : cases) {
    SimProcess sim({"--device-interval", "1"});
    auto login = start({"auth", "login", "--no-browser", "--base-url", sim.baseUrl()});
    std::string out = login->waitForOutput("Waiting for authorization in browser...\n\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("user code:\n  (\\S+)\n"))) << out;
    json body = c.body == "user_code" ? json{{"user_code", m[1].str()}} : json{{"seconds", 700}};
    ASSERT_EQ(sim.control("POST", c.control, body.dump()).status, 200);

    auto r = login->finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(configSaved());
  }
}

TEST_F(AuthLogin, BrowserCallbackMovesPastATakenPort) {
  SimProcess sim({"--auto-approve"});
  // Another program holds the first port (if nothing else does already).
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(38080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Reusable like any server's address: an earlier login's connections may
  // still linger in TIME_WAIT on that port.
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  (void)::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  (void)::listen(holder, 1);

  auto login = start({"auth", "login", "--browser", "--base-url", sim.baseUrl()});
  const std::regex urlLine("^Open the following URL to authenticate:\n(\\S+)\n");
  std::string out = login->waitForMatch(urlLine);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, urlLine)) << out;
  const std::string url = m[1];
  ASSERT_TRUE(url.starts_with(sim.baseUrl() + "/_auth/hydra/oauth2/auth?client_id=kelvo-cli&code_challenge="));
  const std::string redirect = queryParam(url, "redirect_uri");
  ASSERT_TRUE(std::regex_match(redirect, m, std::regex(R"(http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Foauth2%2Fcallback)")))
      << redirect;
  const int port = std::stoi(m[1]);
  EXPECT_GT(port, 38080);
  EXPECT_LE(port, 38100);

  // The browser: the authorization server redirects it to the loopback.
  auto authorize = sim.request("GET", url.substr(sim.baseUrl().size()));
  ASSERT_EQ(authorize.status / 100, 3) << authorize.body;
  const std::string callback = authorize.headers["location"];
  ASSERT_TRUE(callback.starts_with("http://127.0.0.1:" + std::to_string(port) + "/oauth2/callback?code="))
      << callback;
  auto page = browserGet(callback);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "Kelvo CLI login succeeded. You can close this tab.");
  ::close(holder);

  auto r = login->finish();
  ASSERT_EQ(r.status, 0) << r.err;
  expectIdentity(r.out);
  // The exchange sent the redirect URI of the authorization request.
  auto exchanges = tokenRequests(sim, "authorization_code");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0]["form"]["fields"]["redirect_uri"], "http://127.0.0.1:" + std::to_string(port) + "/oauth2/callback");
  auto user = expectOneContext(sim, simContext(sim));
  EXPECT_TRUE(user.RefreshToken.starts_with("krt_"));
  expectFreshExpiry(user, 3600s);
  expectWhoAmIWorks();
}

TEST_F(AuthLogin, BrowserCallbackWithAWrongStateFails) {
  SimProcess sim;
  auto login = start({"auth", "login", "--browser", "--no-browser", "--base-url", sim.baseUrl()});
  std::string out = login->waitForOutput("callback&", 20s);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2F)"))) << out;
  auto page = browserGet("http://127.0.0.1:" + m[1].str() + "/oauth2/callback?code=stolen&state=guessed");
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(page.body, "invalid state\n");

  auto r = login->finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "oauth state mismatch\n");
  EXPECT_TRUE(tokenRequests(sim, "authorization_code").empty());
  EXPECT_FALSE(configSaved());
}

// A manual login in which the person pastes the code alone, or the whole
// address the browser could not load.
void AuthLogin::manualLogin(bool wholeURL) {
  SimProcess sim({"--auto-approve"});
  auto login = start({"auth", "login", "--manual", "--context", "dev", "--base-url", sim.baseUrl()});
  std::string out = login->waitForOutput("Enter authorization code or full redirect URL: ");
  ASSERT_TRUE(out.ends_with("\n\nEnter authorization code or full redirect URL: ")) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("authenticate:\n(\\S+)\n"))) << out;
  EXPECT_EQ(queryParam(m[1], "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A38080%2Foauth2%2Fcallback");

  // Nothing listens at the redirect: the person copies from the address bar.
  auto authorize = sim.request("GET", m[1].str().substr(sim.baseUrl().size()));
  const std::string redirected = authorize.headers["location"];
  ASSERT_TRUE(redirected.starts_with("http://127.0.0.1:38080/oauth2/callback?code=")) << redirected;
  login->write("  " + (wholeURL ? redirected : queryParam(redirected, "code")) + "  \n");

  auto r = login->finish();
  ASSERT_EQ(r.status, 0) << r.err;
  expectIdentity(r.out);
  auto user = expectOneContext(sim, "dev");
  EXPECT_TRUE(user.Token.starts_with("kat_"));
  expectWhoAmIWorks();
}

TEST_F(AuthLogin, ManualPasteOfABareCode) { manualLogin(false); }
TEST_F(AuthLogin, ManualPasteOfTheRedirectURL) { manualLogin(true); }

// Ctrl-C at the paste prompt ends the login with standard input still open:
// nobody has to press Enter first.
TEST_F(AuthLogin, ManualPromptEndsOnInterrupt) {
  SimProcess sim({"--auto-approve"});
  auto login = start({"auth", "login", "--manual", "--no-browser", "--base-url", sim.baseUrl()});
  login->waitForOutput("Enter authorization code or full redirect URL: ");
  login->signal(SIGINT);
  auto r = login->finish(20s, /*closeInput=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "context canceled\n");
  EXPECT_FALSE(configSaved());
}

TEST_F(AuthLogin, RefreshTokenWithoutLifetimeIsRefreshedByTheCheck) {
  SimProcess sim;
  json minted = json::parse(sim.control("POST", "tokens/issue", "{}").body);
  const std::string access = minted["access_token"], refresh = minted["refresh_token"];
  // The code exchange answers with tokens but no expires_in.
  planTokenAnswer(sim, 200, {{"access_token", access}, {"refresh_token", refresh}, {"token_type", "bearer"}});

  auto r = kelvo({"auth", "login", "--manual", "--no-browser", "--base-url", sim.baseUrl()}, "some-code\n");
  ASSERT_EQ(r.status, 0) << r.err;
  expectIdentity(r.out);

  // No expiry was saved, so the check's call refreshed once and saved the result.
  ASSERT_EQ(tokenRequests(sim, "refresh_token").size(), 1u);
  auto user = expectOneContext(sim, simContext(sim));
  EXPECT_TRUE(user.Token.starts_with("kat_"));
  EXPECT_NE(user.Token, access);
  EXPECT_TRUE(user.RefreshToken.starts_with("krt_"));
  EXPECT_NE(user.RefreshToken, refresh);
  expectFreshExpiry(user, 3600s);
  expectWhoAmIWorks();
}

TEST_F(AuthLogin, GivenTokenContactsNoAuthorizationServer) {
  SimProcess sim({"--auto-approve"});
  // A device login first, so the context has a refresh token and an expiry.
  ASSERT_EQ(kelvo({"auth", "login", "--no-browser", "--base-url", sim.baseUrl()}).status, 0);
  const auto before = expectOneContext(sim, simContext(sim));
  sim.control("DELETE", "journal");

  const std::string token = sim.issueToken();
  auto r = kelvo({"auth", "login", "--token", token, "ignored", "args"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 10), "{\n  \"sub\":") << "nothing but the identity is printed";
  for (const auto& e : kelvo::testing::journalEntries(sim))
    EXPECT_FALSE(e.value("path", "").starts_with("/_auth/")) << e.dump();
  auto after = expectOneContext(sim, simContext(sim));
  EXPECT_EQ(after.Token, token);
  EXPECT_EQ(after.RefreshToken, before.RefreshToken) << "a given token keeps the saved refresh token";
  EXPECT_EQ(after.Expiry, before.Expiry);

  // "-" reads the token from standard input, out of sight of the process list.
  const std::string piped = sim.issueToken();
  r = kelvo({"auth", "login", "--token", "-", "--context", "piped", "--base-url", sim.baseUrl()}, piped + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto cfg = savedConfig();
  EXPECT_EQ(cfg.CurrentContext, "piped");
  ASSERT_EQ(cfg.Users.size(), 2u);
  EXPECT_EQ(cfg.Users[1].Name, "piped");
  EXPECT_EQ(cfg.Users[1].user.Token, piped);
  EXPECT_EQ(cfg.Users[1].user.RefreshToken, "");
  EXPECT_TRUE(cfg.Users[1].user.Expiry.isZero());

  r = kelvo({"auth", "login", "--token", "-", "--base-url", sim.baseUrl()}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no access token on standard input\n");
}

TEST_F(AuthLogin, LogoutForgetsContextsInTurn) {
  SimProcess sim;
  for (const char* name : {"a", "b"})
    ASSERT_EQ(kelvo({"auth", "login", "--context", name, "--base-url", sim.baseUrl(), "--token", sim.issueToken()}).status, 0);

  // The current context (b), then the first remaining one, then nothing.
  auto r = kelvo({"auth", "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out from context \"b\".\n\n");
  EXPECT_EQ(savedConfig().CurrentContext, "a");
  r = kelvo({"auth", "logout", "extra"});
  EXPECT_EQ(r.out, "Logged out from context \"a\".\n\n");
  auto cfg = savedConfig();
  EXPECT_TRUE(cfg.Contexts.empty() && cfg.Clusters.empty() && cfg.Users.empty());
  r = kelvo({"auth", "logout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no active context\n");

  // A named context that is not there is logged out all the same.
  r = kelvo({"--context", "ghost", "auth", "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out from context \"ghost\".\n\n");
  EXPECT_TRUE(kelvo::testing::journalEntries(sim).size() == 2u) << "only the two checks reached the simulator";
}

}  // namespace
