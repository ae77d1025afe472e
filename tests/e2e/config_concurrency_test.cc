// Several kelvo commands at once on one configuration file, against
// kelvo-sim, whose refresh tokens rotate and whose reuse of a spent refresh
// token revokes the whole sign-in: no command's save erases another's, and
// one expired sign-in is refreshed once however many commands need it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/time.h"
#include "support/kelvo_e2e.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::LiveProcess;
using kelvo::testing::ProcResult;
using kelvo::testing::writeFile;
using json = nlohmann::json;

constexpr const char* kTokenPath = "/_auth/hydra/oauth2/token";

class ConfigConcurrency : public kelvo::testing::KelvoSimTest {
 protected:
  explicit ConfigConcurrency(std::vector<std::string> simArgs = {}) : KelvoSimTest(std::move(simArgs)) {}

  // Context "shared" signed in with a fresh token pair whose access token
  // the file says has expired.
  void saveExpiredSignIn() {
    writeFile(configPath(), contextFile("shared", issueSignIn(kelvo::Time::now().add(-1min)).userLines));
  }

  ProcResult kelvo(std::vector<std::string> args, const std::string& input = "") const {
    return runKelvo(std::move(args), homeEnv(), input);
  }

  // The token endpoint's refresh answers, and the requests that made the
  // server revoke a sign-in for a reused refresh token.
  std::pair<size_t, size_t> refreshesAndRevocations() const {
    size_t refreshes = 0, revocations = 0;
    for (const auto& e : journal(kTokenPath)) {
      if (e["form"]["fields"].value("grant_type", "") == "refresh_token" && e["status"] == 200) ++refreshes;
      if (e.contains("revoked")) ++revocations;
    }
    return {refreshes, revocations};
  }
};

TEST_F(ConfigConcurrency, TenCommandsOnAnExpiredSignInRefreshOnceAndAllSucceed) {
  saveExpiredSignIn();
  // The refresh is answered late, so that the other commands come to the
  // expired token while it is under way: any of them that refreshed with the
  // same refresh token again would end the sign-in for all.
  ASSERT_EQ(sim_.control("POST", "faults", json{{"path", kTokenPath}, {"delay_ms", 500}}.dump()).status, 200);

  std::vector<std::unique_ptr<LiveProcess>> commands;
  for (int i = 0; i < 10; ++i)
    commands.push_back(std::make_unique<LiveProcess>(
        std::vector<std::string>{kelvo::testing::kelvoBin(), "auth", "whoami"}, homeEnv()));
  for (auto& c : commands) {
    ProcResult r = c->finish(60s);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(refreshesAndRevocations(), std::make_pair(size_t{1}, size_t{0}));
  EXPECT_EQ(journal(kTokenPath).size(), 1u);
  EXPECT_EQ(journal("/kelvo.v1.KelvoService/WhoAmI").size(), 10u);
}

// Rounds of three commands' work at once: logins to new contexts, contexts
// set and switched to, and a refresh of the one shared sign-in each time.
class ConfigUnderLoad : public ConfigConcurrency {
 protected:
  // Access tokens live 20 s: less than the client's 30 s margin, so every
  // command on the shared sign-in refreshes, yet a token stays good for the
  // call it was refreshed for, however slow the machine.
  ConfigUnderLoad() : ConfigConcurrency({"--token-ttl", "20s"}) {}

  // A few rounds catch a lost save (two saves overlap in most of them);
  // KELVO_STRESS_ROUNDS runs more by hand.
  static int rounds() {
    const char* v = std::getenv("KELVO_STRESS_ROUNDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 3;
  }
};

TEST_F(ConfigUnderLoad, ThreeWritersLoseNoContextAndNoToken) {
  saveExpiredSignIn();
  const int n = rounds();
  std::vector<std::string> tokens[3];  // each writer's login tokens, by round
  std::vector<std::string> failures[3];
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      auto run = [&](std::vector<std::string> args, const std::string& input = "") {
        ProcResult r = kelvo(args, input);
        if (r.status != 0) failures[w].push_back(fmt::format("{}: {}", fmt::join(args, " "), r.err));
      };
      for (int i = 0; i < n; ++i) {
        std::string login = fmt::format("login-{}-{}", w, i), set = fmt::format("set-{}-{}", w, i);
        tokens[w].push_back(sim_.issueToken());
        run({"--context", login, "--base-url", sim_.baseUrl(), "auth", "login", "--token", "-"}, tokens[w][i]);
        run({"auth", "set-context", set, "--base-url", sim_.baseUrl()});
        run({"auth", "use-context", (i % 2 == 0) ? login : set});
        run({"--context", "shared", "auth", "whoami"});
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, std::vector<std::string>{});

  auto cfg = kelvo::config::LoadConfig(configPath());
  ASSERT_TRUE(cfg) << cfg.error().text();
  std::set<std::string> names;
  for (const auto& c : cfg->Contexts) names.insert(c.Name);
  std::map<std::string, std::string> tokenOf;
  for (const auto& u : cfg->Users) tokenOf[u.Name] = u.user.Token;
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < n; ++i) {
      std::string login = fmt::format("login-{}-{}", w, i);
      EXPECT_TRUE(names.contains(login)) << login;
      EXPECT_EQ(tokenOf[login], tokens[w][i]) << login;
      EXPECT_TRUE(names.contains(fmt::format("set-{}-{}", w, i)));
    }
  }
  EXPECT_EQ(names.size(), 6u * n + 1) << "no context lost, none doubled";

  // Every whoami refreshed the shared sign-in from the token the one before
  // saved: none was refused, none reused, and the last one saved still works.
  EXPECT_EQ(refreshesAndRevocations(), std::make_pair(size_t(3 * n), size_t{0}));
  ProcResult last = kelvo({"--context", "shared", "auth", "whoami"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(refreshesAndRevocations(), std::make_pair(size_t(3 * n + 1), size_t{0}));
}

}  // namespace
