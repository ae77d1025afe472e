/*
 * Checks which bearer token a call through a Runtime carries, when that token is refreshed first,
 * and which failures end the call before it is sent. Typically a test saves a context to a file in
 * a temporary folder, starts a local HTTP server as the platform, hands NewRuntime a scripted
 * refresh function and calls WhoAmI. The outcome is then read from three sides: the Authorization
 * headers the server saw, the arguments the refresher recorded, and the configuration file loaded
 * again from disk. The refresh function points back at its Refresher, which therefore has to
 * outlive the calls made through the runtime.
 */
#include "client/runtime.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/whoami.h"
#include "support/lock_holder.h"
#include "support/process.h"
#include "unit/client/test_server.h"
#include "unit/config/env_guard.h"

namespace kelvo::client {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::SeenRequest;
using testing::TestServer;

constexpr std::string_view kWhoAmIPath = "/kelvo.v1.KelvoService/WhoAmI";

// A platform whose service answers every call with a WhoAmIResponse.
class Platform {
 public:
  Platform()
      : server_([](const SeenRequest&) {
          kelvo::v1::WhoAmIResponse resp;
          resp.set_sub("user-1");
          // The body is the bare serialized message; whoami() recognises a good answer by the sub
          // it carries.
          return Reply{.headers = {{"Content-Type", "application/proto"}}, .body = resp.SerializeAsString()};
        }) {}

  std::string url() const { return server_.url(); }
  std::vector<SeenRequest> calls() const { return server_.requests(); }
  // The Authorization header of each service call, in order.
  std::vector<std::string> bearers() const {
    std::vector<std::string> out;
    for (auto& r : calls()) out.push_back(r.header("Authorization").value_or("<none>"));
    return out;
  }

 private:
  TestServer server_;
};

// The token refresh the runtime is handed: it records what it is asked for
// and answers the n-th refresh (from 1) with `answer(n)`.
class Refresher {
 public:
  explicit Refresher(std::function<Result<OAuthToken>(int n)> answer) : answer_(std::move(answer)) {}

  // The returned function captures `this`, so the Refresher must stay alive and in place for as
  // long as a runtime may call it.
  TokenRefresher fn() {
    return [this](const Context&, const std::string& baseURL, const std::string& refreshToken) {
      // The lock stays held while answer_ runs, so concurrent refreshes get distinct numbers. An
      // answer that called asked() on the same Refresher would deadlock.
      std::lock_guard lock(mu_);
      asked_.emplace_back(baseURL, refreshToken);
      // The size is taken after the append, so the first refresh passes 1 and is answered with
      // "new1".
      return answer_(static_cast<int>(asked_.size()));
    };
  }
  // The base URL and refresh token of each refresh, in order.
  std::vector<std::pair<std::string, std::string>> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::function<Result<OAuthToken>(int)> answer_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> asked_;
};

// Access tokens "new1", "new2", ... with `refresh` beside them (may be empty)
// and, when given, a lifetime.
Refresher issuing(std::string refresh, std::optional<Duration> lifetime) {
  // A Refresher holds a mutex and can be neither copied nor moved; returning the temporary
  // directly builds it in the caller's variable.
  return Refresher([=](int n) -> Result<OAuthToken> {
    // Without a lifetime the token gets a zero Time, which stands for an unknown expiry.
    return OAuthToken{"new" + std::to_string(n), refresh, lifetime ? Time::now().add(*lifetime) : Time()};
  });
}

class RuntimeTest : public ::testing::Test {
 protected:
  // A new configuration file with context "x" at `url` holding the given tokens.
  std::shared_ptr<config::Config> configWith(const std::string& url, const std::string& access,
                                             const std::string& refresh, Time expiry) {
    // Tests that loop over cases call this repeatedly in one folder; without the removal, the
    // contexts of the previous case would be loaded into the next.
    std::filesystem::remove(path());
    auto cfg = config::LoadConfig(path());
    EXPECT_TRUE(cfg);
    auto shared = std::make_shared<config::Config>(std::move(*cfg));
    shared->SetContext("x", url, access, refresh, expiry, true);
    // The tokens must be on disk as well as in the shared object, because the tests compare what
    // the file holds before and after a call.
    EXPECT_TRUE(shared->Save());
    return shared;
  }
  // Loads from disk instead of looking at the shared object, so it proves that a change was really
  // saved. It reads the first user only, which suits the tests that keep a single context.
  config::User saved() {
    auto cfg = config::LoadConfig(path());
    EXPECT_TRUE(cfg);
    return cfg->Users.at(0).user;
  }
  std::string path() const { return dir_.str("config.yaml"); }

  config::testing::EnvGuard env_;
  kelvo::testing::TempDir dir_;
};

// Hands the error back instead of asserting, so that callers can name the failing case or report
// the text from another process. The ten-second deadline keeps a stuck call from hanging the test
// run.
Result<void> whoami(Runtime& rt) {
  auto r = WhoAmI(Context::background().withTimeout(10s), rt);
  if (!r) return fail(r.error());
  EXPECT_EQ(r->sub(), "user-1");
  return {};
}

TEST_F(RuntimeTest, RefreshesOnlyWhenTheExpiryIsUnknownOrNear) {
  struct Case {
    std::string refresh;
    std::optional<Duration> left;  // nullopt: no expiry saved
    bool refreshed;
    std::string why;
  };
  // The first two rows sit one second either side of the 30 s limit. The 31 s row therefore relies
  // on the call being made within about a second of the expiry being computed.
  const Case cases[] = {
      {"r", 29s, true, "less than 30 s left"},
      {"r", 31s, false, "more than 30 s left"},
      {"r", -1h, true, "already expired"},
      {"r", std::nullopt, true, "expiry unknown"},
      {"", std::nullopt, false, "nothing to refresh with"},
      {"", -1h, false, "nothing to refresh with, even when expired"},
  };
  for (const auto& c : cases) {
    Platform platform;
    Refresher refresher = issuing("", 1h);
    auto cfg = configWith(platform.url(), "old", c.refresh, c.left ? Time::now().add(*c.left) : Time());
    auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
    ASSERT_TRUE(rt);
    ASSERT_TRUE(whoami(**rt)) << c.why;
    // The refresher's count is checked besides the header, since a refresh whose result was thrown
    // away would still send "Bearer old".
    EXPECT_EQ(refresher.asked().size(), c.refreshed ? 1u : 0u) << c.why;
    EXPECT_EQ(platform.bearers(), std::vector<std::string>{c.refreshed ? "Bearer new1" : "Bearer old"}) << c.why;
  }
}

TEST_F(RuntimeTest, RefreshedTokensAreSavedAndUsedWithoutAnotherRefresh) {
  Platform platform;
  Refresher refresher = issuing("r2", 3600s);
  auto cfg = configWith(platform.url(), "old", "r1", Time());
  // The trailing slash must be dropped: BaseURL is compared with the plain URL below, and so is
  // the address handed to the refresher.
  auto rt = NewRuntime(platform.url() + "/", "x", cfg, refresher.fn());
  ASSERT_TRUE(rt);
  EXPECT_EQ((*rt)->BaseURL, platform.url());

  // Taken ahead of the calls, so the saved expiry cannot lie before this instant plus the
  // lifetime. The comparison below allows one second less, which tolerates an expiry stored
  // without its fraction.
  auto before = Time::now();
  ASSERT_TRUE(whoami(**rt));
  ASSERT_TRUE(whoami(**rt));
  // The unknown expiry makes the first call refresh. The second finds an hour left and reuses
  // "new1".
  EXPECT_EQ(platform.bearers(), (std::vector<std::string>{"Bearer new1", "Bearer new1"}));
  using Asked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(refresher.asked(), (Asked{{platform.url(), "r1"}}));

  config::User user = saved();
  EXPECT_EQ(user.Token, "new1");
  EXPECT_EQ(user.RefreshToken, "r2");
  EXPECT_GE(user.Expiry.instant(), before.add(3600s - 1s).instant());
}

TEST_F(RuntimeTest, WithoutAnExpiryEveryCallRefreshesAgain) {
  // No refresh token and no lifetime in the reply: the old refresh token and
  // the unknown expiry stay, so the rule applies again on the next call.
  Platform platform;
  Refresher refresher = issuing("", std::nullopt);
  auto cfg = configWith(platform.url(), "old", "r1", Time());
  auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
  ASSERT_TRUE(whoami(**rt));
  ASSERT_TRUE(whoami(**rt));
  EXPECT_EQ(platform.bearers(), (std::vector<std::string>{"Bearer new1", "Bearer new2"}));
  auto asked = refresher.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].second, "r1");
  config::User user = saved();
  // The second refresh has overwritten the "new1" saved by the first.
  EXPECT_EQ(user.Token, "new2");
  EXPECT_EQ(user.RefreshToken, "r1");
  EXPECT_TRUE(user.Expiry.isZero());
}

TEST_F(RuntimeTest, AFailedRefreshSendsTheOldTokenSilently) {
  Platform platform;
  Refresher refresher([](int) -> Result<OAuthToken> { return fail("token endpoint returned 400: invalid_grant"); });
  Time expiry = Time::now().add(-1h);
  auto cfg = configWith(platform.url(), "old", "r1", expiry);
  auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
  // The call itself must succeed: a refresh error is not passed on, and the platform is left to
  // judge the expired token.
  ASSERT_TRUE(whoami(**rt));
  EXPECT_EQ(platform.bearers(), std::vector<std::string>{"Bearer old"});
  // One attempt per call, with no retry after the failure.
  EXPECT_EQ(refresher.asked().size(), 1u);
  config::User user = saved();
  EXPECT_EQ(user.Token, "old");
  EXPECT_EQ(user.RefreshToken, "r1");
}

TEST_F(RuntimeTest, TheEnvironmentTokenIsSentAsItIsAndNeverRefreshed) {
  Platform platform;
  Refresher refresher = issuing("", std::nullopt);
  // This context has a refresh token and no expiry, so using it would trigger a refresh. An empty
  // asked() at the end shows it was passed over, even though "env" names no context in cfg.
  auto cfg = configWith(platform.url(), "old", "r1", Time());
  // The surrounding blanks and the newline have to be trimmed, as a newline cannot be part of a
  // header value.
  env_.set("KELVO_TOKEN", "  from-env \n");
  auto rt = NewRuntime(platform.url(), "env", cfg, refresher.fn());
  ASSERT_TRUE(whoami(**rt));
  ASSERT_TRUE(whoami(**rt));
  EXPECT_EQ(platform.bearers(), (std::vector<std::string>{"Bearer from-env", "Bearer from-env"}));
  EXPECT_TRUE(refresher.asked().empty());
}

TEST_F(RuntimeTest, TrackingHeadersOnlyWhenSetAndTheSameOnEveryCall) {
  Platform platform;
  // With no refresh token saved there is nothing to refresh, so the empty refreshers below are not
  // called.
  auto cfg = configWith(platform.url(), "tok", "", Time());
  auto plain = NewRuntime(platform.url(), "x", cfg, {});
  ASSERT_TRUE(whoami(**plain));
  auto tracked = NewRuntime(platform.url(), "x", cfg, {});
  (*tracked)->IdempotencyKey = "k-1";
  (*tracked)->RequestID = "req-1";
  ASSERT_TRUE(whoami(**tracked));
  ASSERT_TRUE(whoami(**tracked));

  auto calls = platform.calls();
  ASSERT_EQ(calls.size(), 3u);
  // nullopt means the header is absent, which differs from one sent with an empty value.
  EXPECT_EQ(calls[0].header("Idempotency-Key"), std::nullopt);
  EXPECT_EQ(calls[0].header("X-Request-ID"), std::nullopt);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(calls[i].header("Idempotency-Key"), "k-1");
    EXPECT_EQ(calls[i].header("X-Request-ID"), "req-1");
  }
  for (const auto& call : calls) {
    int authorizations = 0;
    // header() returns the first match only and would hide a duplicate, so the raw list is
    // counted.
    for (const auto& [name, value] : call.headers) authorizations += name == "Authorization" ? 1 : 0;
    EXPECT_EQ(authorizations, 1);
    EXPECT_EQ(call.header("Authorization"), "Bearer tok");
  }
}

TEST_F(RuntimeTest, TokenFailuresStopTheCallBeforeItIsSent) {
  Platform platform;
  // This configuration lives in memory only; the context added next is not saved to the file.
  auto cfg = std::make_shared<config::Config>(*config::LoadConfig(path()));
  cfg->SetContext("x", platform.url(), "", "", Time(), true);
  const std::string url = platform.url() + std::string(kWhoAmIPath);

  auto noToken = NewRuntime(platform.url(), "x", cfg, {});
  auto r = WhoAmI(Context::background(), **noToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Unavailable);
  // The token failure is worded like a failed POST, with the code and the full URL in front of the
  // reason.
  EXPECT_EQ(r.error().text(),
            "unavailable: Post \"" + url + "\": context \"x\" has no access token; run `kelvo auth login` first");

  // A null configuration does not stop the runtime from being built; the error appears when a call
  // needs a token.
  auto noConfig = NewRuntime(platform.url(), "x", nullptr, {});
  r = WhoAmI(Context::background(), **noConfig);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unavailable: Post \"" + url + "\": missing configuration");
  EXPECT_TRUE(platform.calls().empty());
}

TEST_F(RuntimeTest, TheFileAsItIsNowDecidesAndKeepsWhatOthersSaved) {
  // The runtime loaded an expired token; another command then saved its own
  // context and, in some cases, refreshed this one. Refreshing again with
  // the refresh token loaded would reuse a spent one.
  struct Case {
    std::string token, refresh;
    std::optional<Duration> left;  // of the token the other command saved
    std::string sent, refreshedWith;
  };
  const Case cases[] = {
      {"other", "r2", 1h, "Bearer other", ""},      // refreshed meanwhile: used as it is
      {"other", "r2", std::nullopt, "Bearer new1", "r2"},  // still due: refreshed from the saved one
      {"old", "r1", -1h, "Bearer new1", "r1"},      // nobody refreshed
  };
  for (const auto& c : cases) {
    Platform platform;
    Refresher refresher = issuing("r9", 1h);
    auto cfg = configWith(platform.url(), "old", "r1", Time::now().add(-1h));
    auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
    // This changes the file but not `cfg`, so the runtime still holds "old", "r1" and an expired
    // time. In the second case the file says "other", "r2" and no expiry: the call must refresh
    // with "r2", not "r1", and send "new1".
    ASSERT_TRUE(config::update(Context::background(), path(), [&](config::Config& other) -> Result<void> {
      other.SetContext("y", "http://y", "ty", "", Time(), false);
      other.SetContext("x", platform.url(), c.token, c.refresh, c.left ? Time::now().add(*c.left) : Time(), false);
      return {};
    }));

    ASSERT_TRUE(whoami(**rt)) << c.sent;
    EXPECT_EQ(platform.bearers(), std::vector<std::string>{c.sent});
    auto asked = refresher.asked();
    ASSERT_EQ(asked.size(), c.refreshedWith.empty() ? 0u : 1u) << c.sent;
    if (!asked.empty()) {
      EXPECT_EQ(asked[0].second, c.refreshedWith);
    }
    auto back = config::LoadConfig(path());
    ASSERT_TRUE(back);
    // Saving the runtime's own stale copy whole would leave only "x" in the file; a count of two
    // shows the new tokens were merged into what was there.
    EXPECT_EQ(back->Contexts.size(), 2u) << "the other command's context stays";
  }
}

TEST_F(RuntimeTest, ConcurrentCallsRefreshOnce) {
  Platform platform;
  // The hour of lifetime matters: threads that waited for the first refresh then find a token that
  // is not due.
  Refresher refresher = issuing("", 1h);
  auto cfg = configWith(platform.url(), "old", "r1", Time());
  auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(whoami(**rt)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refresher.asked().size(), 1u);
  // Four equal headers also show that no thread sent "old" while another was refreshing.
  EXPECT_EQ(platform.bearers(), std::vector<std::string>(4, "Bearer new1"));
}

TEST_F(RuntimeTest, ALockHeldByAnotherCommandEndsTheCallUnrefreshedAndUnsent) {
  Platform platform;
  Refresher refresher = issuing("r2", 1h);
  auto cfg = configWith(platform.url(), "old", "r1", Time::now().add(-1h));
  const std::string before = kelvo::testing::readFile(path());
  auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
  // Taken after configWith has saved the file and before the call, so that only the call meets the
  // held lock.
  kelvo::testing::LockHolder holder(path() + ".lock");
  // The call's own deadline ends the wait here; past the lock's limit
  // (config::kLockTimeout) the wait ends the same way, with the lock's error.
  auto r = WhoAmI(Context::background().withTimeout(300ms), **rt);
  ASSERT_FALSE(r);
  // Unlike a refused refresh, which falls back to the old token, a lock that cannot be had fails
  // the whole call.
  EXPECT_EQ(r.error().text(), "deadline_exceeded: Post \"" + platform.url() + std::string(kWhoAmIPath) +
                                  "\": waiting for the configuration lock " + path() +
                                  ".lock: context deadline exceeded");
  EXPECT_TRUE(refresher.asked().empty()) << "a spent refresh token must not be spent again";
  EXPECT_TRUE(platform.calls().empty());
  EXPECT_EQ(kelvo::testing::readFile(path()), before);
}

// Gives this process mounts of its own (a user namespace too without root),
// so what it mounts no other process sees: "" when done, else why not.
std::string privateMounts() {
  // Read before unshare, because in a new user namespace without a mapping the process no longer
  // sees its own id.
  const uid_t uid = ::geteuid();
  // Needs privilege, so an ordinary user falls through to the second form, where a new user
  // namespace grants the right to mount.
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no mount namespace";
    kelvo::testing::writeFile("/proc/self/setgroups", "deny");
    // Maps a single id: for user 1000 the line is "0 1000 1", making that user root inside the
    // namespace only.
    kelvo::testing::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  }
  // A copied mount tree may still propagate mounts to where it came from, so the whole tree is
  // made private before anything is mounted.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "no private mounts";
  return "";
}

TEST_F(RuntimeTest, AFolderThatTurnsReadOnlyDuringARefreshKeepsTheNewTokensForThisCommand) {
  Platform platform;
  auto cfg = configWith(platform.url(), "old", "r1", Time::now().add(-1h));
  const std::string before = kelvo::testing::readFile(path());
  // The child's result travels back as text, since a test failure recorded in the child would not
  // reach the parent.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The namespace is the child's alone; the platform answers from here.
  const pid_t child = ::fork();
  // Fork copies only the calling thread, so the server does not run in the child; there `platform`
  // just supplies the URL.
  if (child == 0) {
    ::close(report[0]);
    std::string said = privateMounts();
    if (said.empty()) {
      Refresher refresher([&](int n) -> Result<OAuthToken> {
        // A read-only mount over the folder: the lock file stays open
        // below it, as it would on a disk remounted under a running program.
        const std::string dir = dir_.str();
        // Two steps are needed: the first bind makes the folder a mount point but ignores a
        // read-only flag, and the remount then applies it. This happens inside the refresh, after
        // the token was found due and before the new one can be saved.
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          return fail(std::string("cannot make the folder read-only: ") + std::strerror(errno));
        return OAuthToken{"new" + std::to_string(n), "r2", Time::now().add(1h)};
      });
      auto rt = NewRuntime(platform.url(), "x", cfg, refresher.fn());
      // The second call must take "new1" from memory, because the file still holds the expired
      // "old".
      auto first = whoami(**rt);
      auto second = whoami(**rt);
      said = std::string(first ? "ok" : first.error().text()) + " " + (second ? "ok" : second.error().text()) +
             " refreshes=" + std::to_string(refresher.asked().size());
    } else {
      said = "skip: " + said;
    }
    // The _exit that follows skips destructors, among them the one of TestServer, which would join
    // a thread the child does not have.
    [[maybe_unused]] auto n = ::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buf[512];
  // The read returns 0 once no write end is open, which is why the parent closed its own copy
  // first.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  if (said.starts_with("skip: ")) GTEST_SKIP() << said;

  // The save failed; the new token served both calls, refreshed once.
  EXPECT_EQ(said, "ok ok refreshes=1");
  EXPECT_EQ(platform.bearers(), (std::vector<std::string>{"Bearer new1", "Bearer new1"}));
  // The read-only mount existed in the child's namespace alone; the parent reads the folder
  // directly and finds the file untouched.
  EXPECT_EQ(kelvo::testing::readFile(path()), before);
}

}  // namespace
}  // namespace kelvo::client
