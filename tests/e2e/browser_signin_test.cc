// `kelvo auth login --browser` with a real browser: headless Chromium is the
// user's browser (through BROWSER). It loads the address kelvo opens, follows
// kelvo-sim's redirect to kelvo's loopback callback and renders the page
// there; the test reads that page through the browser and keeps a
// screenshot of it under the build tree (test-outputs/browser-signin/).
// Chromium, kelvo-sim and kelvo share a network of their own with only the
// loopback interface in it, so the browser cannot reach anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/live_process.h"
#include "support/loopback_network.h"
#include "support/process.h"
#include "support/pty_session.h"
#include "support/sim_journal.h"
#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kelvo::testing::readFile;
using json = nlohmann::json;

// Where the screenshots are kept after the test: a known folder under the
// build tree, or the temporary directory when run outside CTest.
fs::path outputFolder() {
  const char* dir = std::getenv("KELVO_TEST_OUTPUTS");
  fs::path out = fs::path(dir && *dir ? dir : fs::temp_directory_path().string()) / "browser-signin";
  fs::create_directories(out);
  return out;
}

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = kelvo::testing::findProgram("chromium");
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
    const std::string why = kelvo::testing::enterLoopbackOnlyNetwork();
    ASSERT_EQ(why, "") << "cannot give the browser a network of its own";
    sim_.emplace(std::vector<std::string>{"--auto-approve"});
  }

  // The user's browser: it notes the address it was asked to open (`edit`,
  // a sed expression, may change it first, as a forged link would), loads
  // it in a fresh profile, and leaves the page as the browser built it and
  // a screenshot named `shot`. It writes `dom.html` last, once Chromium has
  // ended.
  std::string writeBrowser(const std::string& shot, const std::string& edit = "") {
    screenshot_ = outputFolder() / shot;
    fs::remove(screenshot_);
    const std::string script = "#!/bin/sh\n"
                               "url=$(printf '%s' \"$1\"" + (edit.empty() ? "" : " | sed '" + edit + "'") + ")\n"
                               "printf '%s' \"$1\" > '" + home_.str("opened") + "'\n" +
                               "'" + chromium_ + "' --headless --no-sandbox --disable-gpu --disable-quic "
                               "--no-first-run --disable-background-networking --disable-component-update "
                               "--disable-sync --user-data-dir='" + home_.str("profile") + "' "
                               "--window-size=800,600 --screenshot='" + screenshot_.string() + "' "
                               "--dump-dom \"$url\" > '" + home_.str("dom.tmp") + "' 2> '" +
                               home_.str("chromium.log") + "'\n"
                               "mv '" + home_.str("dom.tmp") + "' '" + home_.str("dom.html") + "'\n";
    kelvo::testing::writeFile(home_.path() / "browser", script);
    fs::permissions(home_.path() / "browser", fs::perms::owner_all);
    return home_.str("browser");
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.str()}, {"BROWSER", home_.str("browser")}};
  }

  // The page as the browser shows it, once the browser has ended.
  std::optional<std::string> pageShown(std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(home_.path() / "dom.html")) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return readFile(home_.path() / "dom.html");
  }

  void expectScreenshot() {
    ASSERT_TRUE(fs::exists(screenshot_)) << readFile(home_.path() / "chromium.log");
    EXPECT_EQ(readFile(screenshot_).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }

  // The browser, not the test, loaded the authorization address.
  void expectAuthorizeRequest() {
    auto authorize = kelvo::testing::journalEntries(*sim_, "/_auth/hydra/oauth2/auth");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0]["status"], 302);
  }

  std::string chromium_;
  kelvo::testing::TempDir home_;
  std::optional<kelvo::testing::SimProcess> sim_;
  fs::path screenshot_;
};

TEST_F(BrowserSignIn, TheBrowserFollowsTheRedirectAndShowsTheSuccessPage) {
  writeBrowser("signed-in.png");
  kelvo::testing::LiveProcess login({kelvo::testing::kelvoBin(), "auth", "login", "--browser", "--base-url",
                                     sim_->baseUrl()},
                                    env());
  auto r = login.finish(90s);
  ASSERT_EQ(r.status, 0) << r.err << readFile(home_.path() / "chromium.log");
  // The address printed is the one the browser was given.
  const std::string opened = readFile(home_.path() / "opened");
  ASSERT_TRUE(opened.starts_with(sim_->baseUrl() + "/_auth/hydra/oauth2/auth?")) << opened;
  EXPECT_TRUE(r.out.starts_with("Open the following URL to authenticate:\n" + opened + "\n")) << r.out;

  auto page = pageShown();
  ASSERT_TRUE(page) << "the browser did not finish: " << readFile(home_.path() / "chromium.log");
  EXPECT_NE(page->find(">Kelvo CLI login succeeded. You can close this tab.</pre>"), std::string::npos) << *page;
  expectScreenshot();
  expectAuthorizeRequest();

  // The tokens were saved, and the next call is signed in with them.
  auto whoami = kelvo::testing::runProcess({.argv = {kelvo::testing::kelvoBin(), "auth", "whoami"}, .env = env()});
  ASSERT_EQ(whoami.status, 0) << whoami.err;
  EXPECT_EQ(json::parse(whoami.out)["email"], "dev@kelvo.local");
}

TEST_F(BrowserSignIn, AForgedStateIsRefusedInTheBrowserAndEndsTheLogin) {
  // The link the browser opens carries another state than kelvo's, as a
  // link made by someone else would.
  writeBrowser("wrong-state.png", "s/\\([?&]state=\\)[^&]*/\\1forged/");
  kelvo::testing::LiveProcess login({kelvo::testing::kelvoBin(), "auth", "login", "--browser", "--base-url",
                                     sim_->baseUrl()},
                                    env());
  auto r = login.finish(90s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "oauth state mismatch\n");

  auto page = pageShown();
  ASSERT_TRUE(page) << "the browser did not finish: " << readFile(home_.path() / "chromium.log");
  EXPECT_NE(page->find(">invalid state\n</pre>"), std::string::npos) << *page;
  expectScreenshot();
  expectAuthorizeRequest();
  for (const auto& e : kelvo::testing::journalEntries(*sim_, "/_auth/hydra/oauth2/token"))
    ADD_FAILURE() << "a code was exchanged: " << e.dump();
  EXPECT_FALSE(fs::exists(home_.path() / ".config/kelvo/config.yaml"));
}

}  // namespace
