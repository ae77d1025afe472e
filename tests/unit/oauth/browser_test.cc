// Starting the browser: the opener named by BROWSER gets the URL, a session
// of its own and no blocked signals, and nothing waits for it.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "oauth/browser.h"
#include "support/env_guard.h"
#include "support/process.h"

namespace kelvo::oauth {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The file, once it exists (the script moves it into place whole).
std::string waitForFile(const fs::path& p) {
  for (int i = 0; i < 400 && !fs::exists(p); ++i) std::this_thread::sleep_for(25ms);
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BrowserEnv : public ::testing::Test {
 protected:
  kelvo::testing::EnvGuard env_;
};

TEST_F(BrowserEnv, StartsTheOpenerDetachedWithSignalsUnblocked) {
  kelvo::testing::TempDir dir;
  const fs::path script = dir.path() / "opener";
  const fs::path report = dir.path() / "report";
  // Reports its argument, its blocked signals, whether it leads its own
  // session, and whether its output goes anywhere; then lingers, so that it
  // is still there after the call only if the call did not wait for it.
  kelvo::testing::writeFile(script, "#!/bin/sh\n"
                                    "echo \"arg=$1\" > " + report.string() + ".tmp\n"
                                    // The shell reads its own mask with a builtin: while it waits
                                    // for a child (grep, say) it blocks every signal itself.
                                    "while read -r k v; do [ \"$k\" = SigBlk: ] && printf 'SigBlk:\\t%s\\n' \"$v\"; done"
                                    " < /proc/$$/status >> " + report.string() + ".tmp\n"
                                    "echo \"sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$\" >> " + report.string() + ".tmp\n"
                                    "echo \"out=$(readlink /proc/$$/fd/1)\" >> " + report.string() + ".tmp\n"
                                    "echo noise\n"
                                    "mv " + report.string() + ".tmp " + report.string() + "\n"
                                    "exec sleep 30\n");
  fs::permissions(script, fs::perms::owner_all);
  env_.set("BROWSER", script.c_str());

  // As in kelvo itself: the termination signals are blocked in every thread.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto opened = OpenBrowser("https://h/verify?user_code=AB CD&x=1");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(opened) << opened.error().text();

  std::string got = waitForFile(report);
  EXPECT_NE(got.find("arg=https://h/verify?user_code=AB CD&x=1\n"), std::string::npos) << got;
  EXPECT_NE(got.find("SigBlk:\t0000000000000000\n"), std::string::npos) << got;
  EXPECT_NE(got.find("out=/dev/null\n"), std::string::npos) << got;
  auto sid = got.find("sid=");
  ASSERT_NE(sid, std::string::npos) << got;
  std::istringstream ids(got.substr(sid));
  std::string s, p;
  ids >> s >> p;
  EXPECT_EQ(s.substr(4), p.substr(4)) << "the opener does not lead its own session";
  const pid_t pid = std::stoi(p.substr(4));
  EXPECT_EQ(::kill(pid, 0), 0) << "the opener was waited for";
  ::kill(pid, SIGKILL);
}

TEST_F(BrowserEnv, FailsOnlyWhenTheOpenerCannotStart) {
  env_.set("BROWSER", "/nonexistent/opener");
  auto missing = OpenBrowser("https://h");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "start /nonexistent/opener: no such file or directory");

  // A program that starts and then fails is not our concern.
  env_.set("BROWSER", "/bin/false");
  EXPECT_TRUE(OpenBrowser("https://h"));
}

}  // namespace
}  // namespace kelvo::oauth
