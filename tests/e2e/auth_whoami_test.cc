// `kelvo auth whoami` against kelvo-sim, run as a user would: a temporary
// HOME, a configuration file named by KELVO_CONFIG, tokens from the
// simulator's own authorization server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/time.h"
#include "support/kelvo_e2e.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ProcResult;
using kelvo::testing::readFile;
using kelvo::testing::writeFile;
using json = nlohmann::json;

class AuthWhoAmI : public kelvo::testing::KelvoSimTest {
 protected:
  ProcResult kelvo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    auto all = homeEnv();
    all.merge(env);
    return runKelvo(std::move(args), all);
  }

  // Saves context "sim" with the given user entry lines.
  void saveContext(const std::string& userLines) { writeFile(configPath(), contextFile("sim", userLines)); }
};

// `auth whoami` succeeded quietly and printed the identity alone.
void expectWhoAmI(const ProcResult& r) {
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("{")) << r.out;
  kelvo::testing::expectIdentity(r.out);
}

TEST_F(AuthWhoAmI, EnvironmentTokenNeedsNoSavedContext) {
  std::string token = sim_.issueToken();
  auto r = kelvo({"--base-url", sim_.baseUrl(), "auth", "whoami", "extra", "args"}, {{"KELVO_TOKEN", " " + token + "\n"}});
  expectWhoAmI(r);
  EXPECT_FALSE(std::filesystem::exists(configPath())) << "nothing to refresh, nothing to save";

  auto calls = journal("/kelvo.v1.KelvoService/WhoAmI");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["request"], json::parse(R"({"version":1})"));
  EXPECT_FALSE(calls[0]["headers"].contains("idempotency-key"));
  EXPECT_FALSE(calls[0]["headers"].contains("x-request-id"));
  EXPECT_TRUE(journal("/_auth/hydra/oauth2/token").empty());
}

TEST_F(AuthWhoAmI, ExpiringTokenIsRefreshedAndSavedBeforeTheCall) {
  const kelvo::Time soonTime = kelvo::Time::now().add(10s);
  const std::string soon = soonTime.formatRFC3339Nano();
  const SignIn signIn = issueSignIn(soonTime);
  const std::string &access = signIn.access, &refresh = signIn.refresh;
  saveContext(signIn.userLines);

  auto r = kelvo({"auth", "whoami", "--idempotency-key", "k-1", "--request-id", "req-1"});
  expectWhoAmI(r);

  std::string saved = readFile(configPath());
  EXPECT_EQ(saved.find(access), std::string::npos) << saved;
  EXPECT_EQ(saved.find(refresh), std::string::npos) << "the simulator rotates refresh tokens\n" << saved;
  EXPECT_NE(saved.find("refresh-token: krt_"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(soon), std::string::npos) << "the new lifetime replaces the old expiry\n" << saved;

  auto refreshes = journal("/_auth/hydra/oauth2/token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0]["form"]["keys"], json::parse(R"(["client_id","grant_type","refresh_token"])"));
  auto calls = journal("/kelvo.v1.KelvoService/WhoAmI");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GT(calls[0]["seq"].get<int>(), refreshes[0]["seq"].get<int>());
  EXPECT_EQ(calls[0]["headers"]["idempotency-key"], "k-1");
  EXPECT_EQ(calls[0]["headers"]["x-request-id"], "req-1");

  // The saved lifetime is now an hour: the next command does not refresh.
  expectWhoAmI(kelvo({"auth", "whoami"}));
  EXPECT_EQ(journal("/_auth/hydra/oauth2/token").size(), 1u);
  EXPECT_EQ(readFile(configPath()), saved);
}

TEST_F(AuthWhoAmI, TableFormatPrintsTheIdentity) {
  std::map<std::string, std::string> env{{"KELVO_TOKEN", sim_.issueToken()}, {"KELVO_BASE_URL", sim_.baseUrl()}};
  auto asJSON = kelvo({"auth", "whoami"}, env);
  auto asTable = kelvo({"auth", "whoami", "-o", "table"}, env);
  ASSERT_EQ(asTable.status, 0) << asTable.err;
  if (asTable.out.starts_with("{")) {
    EXPECT_EQ(asTable.out, asJSON.out) << "a type without a table layout prints as JSON";
  } else {
    EXPECT_TRUE(asTable.out.starts_with("USER ID")) << asTable.out;
    EXPECT_NE(asTable.out.find("dev@kelvo.local"), std::string::npos) << asTable.out;
  }
}

TEST_F(AuthWhoAmI, ContextWithoutTokenFailsAtTheFirstCall) {
  saveContext("  user: {}\n");
  auto r = kelvo({"auth", "whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unavailable: Post \"" + sim_.baseUrl() +
                       "/kelvo.v1.KelvoService/WhoAmI\": context \"sim\" has no access token; run `kelvo auth "
                       "login` first\n");
  EXPECT_TRUE(journal("/kelvo.v1.KelvoService/WhoAmI").empty());

  auto missing = kelvo({"--context", "elsewhere", "auth", "whoami"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "context \"elsewhere\" not found; run `kelvo auth login --context elsewhere` first\n");
}

TEST_F(AuthWhoAmI, RejectedTokenIsTheServicesAnswer) {
  saveContext("  user:\n    token: kat_not-a-token\n");
  auto r = kelvo({"auth", "whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("unauthenticated: ")) << r.err;
}

}  // namespace
