// No token is ever shown: every sign-in mode (device, browser with its
// loopback callback, a pasted code, a token on standard input) and a token
// refresh run against kelvo-sim, and every token they handled is looked for
// in what kelvo printed, in every file it wrote other than the configuration
// (its temporary folder included), in the arguments of the program it
// started (the browser opener), and in the command line of every process on
// the machine, read without pause while each command ran. The configuration
// keeps mode 0600 after every save, in a directory whose own mode is left as
// the user set it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/browser_get.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/process_scan.h"
#include "support/sim_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kelvo::testing::LiveProcess;
using kelvo::testing::ProcResult;
using kelvo::testing::SimProcess;
using kelvo::testing::TempDir;

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's own, narrower than the default, and it must stay so.
    fs::create_directories(configDir());
    fs::permissions(configDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The opener writes down the arguments it was given.
    kelvo::testing::writeFile(home_.path() / "opener", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " +
                                                           home_.str("opener-args") + "\n");
    fs::permissions(home_.path() / "opener", fs::perms::owner_all);
    fs::create_directories(home_.path() / "tmp");
  }

  fs::path configDir() const { return home_.path() / ".config" / "kelvo"; }
  fs::path configPath() const { return configDir() / "config.yaml"; }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.str()}, {"BROWSER", home_.str("opener")}, {"TMPDIR", home_.str("tmp")}};
  }

  // Runs kelvo while the process list is read.
  ProcResult kelvo(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return noted(scan_.during([&] { return kelvo::testing::runProcess({.argv = args, .env = env(), .input = input}); }));
  }

  ProcResult noted(ProcResult r) {
    printed_.push_back(r.out);
    printed_.push_back(r.err);
    noteSavedTokens();
    return r;
  }

  // A browser sign-in, with the test as the browser: it follows the
  // authorization server's redirect to kelvo's loopback callback.
  void browserLogin(const std::string& context) {
    LiveProcess login({kelvo::testing::kelvoBin(), "auth", "login", "--browser", "--context", context, "--base-url",
                       sim_.baseUrl()},
                      env());
    const std::regex urlLine("to authenticate:\n(\\S+)\n");
    std::string out = login.waitForMatch(urlLine);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, urlLine)) << out;
    scan_.once();  // kelvo and the opener it started, waiting for the callback
    auto authorize = sim_.request("GET", m[1].str().substr(sim_.baseUrl().size()));
    const std::string callback = authorize.headers["location"];
    ASSERT_TRUE(callback.starts_with("http://127.0.0.1:")) << authorize.status << " " << authorize.body;
    std::smatch code;
    ASSERT_TRUE(std::regex_search(callback, code, std::regex("[?&]code=([^&]+)"))) << callback;
    secrets_.insert(code[1]);
    EXPECT_EQ(kelvo::testing::browserGet(callback).status, 200);
    ProcResult r = noted(scan_.during([&] { return login.finish(); }));
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Every token the configuration holds now, remembered as a secret; and
  // the file's mode, checked after each command that may have saved it.
  void noteSavedTokens() {
    if (!fs::exists(configPath())) return;
    EXPECT_EQ(fs::status(configPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto cfg = kelvo::config::LoadConfig(configPath().string());
    ASSERT_TRUE(cfg) << cfg.error().text();
    for (const auto& u : cfg->Users) {
      if (!u.user.Token.empty()) secrets_.insert(u.user.Token);
      if (!u.user.RefreshToken.empty()) secrets_.insert(u.user.RefreshToken);
    }
  }

  TempDir home_;
  SimProcess sim_{{"--auto-approve"}};
  kelvo::testing::ProcessScan scan_;
  std::vector<std::string> printed_;
  std::set<std::string> secrets_;
};

TEST_F(Secrets, NoTokenIsPrintedWrittenElsewhereOrPassedOn) {
  // The device flow, which also starts the opener.
  ASSERT_EQ(kelvo({"auth", "login", "--base-url", sim_.baseUrl()}).status, 0);
  browserLogin("browser");
  // A code exchange whose answer has no expiry, so the first call refreshes.
  json minted = json::parse(sim_.control("POST", "tokens/issue", "{}").body);
  secrets_.insert(minted["access_token"].get<std::string>());
  secrets_.insert(minted["refresh_token"].get<std::string>());
  json answer = {{"access_token", minted["access_token"]}, {"refresh_token", minted["refresh_token"]},
                 {"token_type", "bearer"}};
  json fault = {{"path", "/_auth/hydra/oauth2/token"},
                {"http", {{"status", 200}, {"body", answer.dump()}, {"content_type", "application/json"}}}};
  ASSERT_EQ(sim_.control("POST", "faults", fault.dump()).status, 200);
  ASSERT_EQ(kelvo({"auth", "login", "--manual", "--no-browser", "--context", "manual", "--base-url", sim_.baseUrl()},
                  "some-code\n")
                .status,
            0);
  // A token given on standard input.
  const std::string given = sim_.issueToken();
  secrets_.insert(given);
  ASSERT_EQ(kelvo({"auth", "login", "--token", "-", "--context", "given", "--base-url", sim_.baseUrl()}, given + "\n")
                .status,
            0);
  // The refresh is held a moment at the token endpoint, so the process
  // list is certainly read while it is in flight.
  json slow = {{"path", "/_auth/hydra/oauth2/token"}, {"delay_ms", 300}};
  ASSERT_EQ(sim_.control("POST", "faults", slow.dump()).status, 200);
  for (const char* context : {"manual", "given", "browser"})
    ASSERT_EQ(kelvo({"--context", context, "auth", "whoami"}).status, 0) << context;
  ASSERT_EQ(kelvo({"auth", "contexts"}).status, 0);
  ASSERT_GE(secrets_.size(), 8u);  // device, browser (code too), minted, refreshed and given tokens
  EXPECT_GT(scan_.sightings(kelvo::testing::kelvoBin(), "--context manual auth whoami"), 0) << "the refresh ran unseen";

  // What the opener was given, and every file kelvo left besides the
  // configuration (a lock file, temporary files) in HOME and TMPDIR.
  std::vector<std::string> places = printed_;
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path() == configPath() || entry.path().filename() == "opener") continue;
    places.push_back(kelvo::testing::readFile(entry.path()));
  }
  for (const std::string& secret : secrets_) {
    for (const std::string& place : places) EXPECT_EQ(place.find(secret), std::string::npos) << secret << " in:\n" << place;
    for (const auto& [line, readings] : scan_.seen())
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in the process list: " << line;
  }
  EXPECT_EQ(fs::status(configDir()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace
