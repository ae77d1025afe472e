// `kelvo bot shell` against kelvo-sim's real terminal: one-shot commands on
// pipes, and interactive sessions driven through a pseudo-terminal, whose
// mode must come back however the session ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <termios.h>

#include "support/kelvo_e2e.h"
#include "support/pty_session.h"
#include "support/sim_journal.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ProcResult;
using json = nlohmann::json;

class BotShell : public kelvo::testing::KelvoSimTest {
 protected:
  void SetUp() override {
    token_ = sim_.issueToken();
    auto created = kelvo({"bot", "create", "--name", "b1"});
    ASSERT_EQ(created.status, 0) << created.err;
  }

  ProcResult kelvo(std::vector<std::string> args, const std::string& input = "", std::string token = "") {
    return runKelvo(std::move(args), simEnv(token.empty() ? token_ : token), input, 30s);
  }

  // The query of each terminal request the simulator received.
  std::vector<json> terminalQueries() {
    std::vector<json> out;
    for (const auto& e : kelvo::testing::journalEntries(sim_))
      if (e.value("kind", "") == "terminal") out.push_back(e.value("query", json::object()));
    return out;
  }

  std::string token_;
};

TEST_F(BotShell, OneShotCommandsStatusBecomesOursSilently) {
  auto r = kelvo({"bot", "shell", "b1", "--command", "echo hi; echo oops >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hi\noops\n");
  EXPECT_EQ(r.err, "");
  auto q = terminalQueries();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], json({{"bot", "b1"}, {"name", "b1"}, {"namespace", "b1"},
                        {"command", "echo hi; echo oops >&2; exit 3"}, {"tty", "false"}}));

  auto ok = kelvo({"bot", "shell", "b1", "--command", "true"}, "never read");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
}

TEST_F(BotShell, CommandFromStdinFeedsTheLinesThenLeaves) {
  auto r = kelvo({"bot", "shell", "b1", "--command-from-stdin", "--command", "echo ignored"},
                 "echo one\necho two; exit 5\n");
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out, "one\ntwo\n");
  auto q = terminalQueries();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_FALSE(q[0].contains("command"));
  EXPECT_EQ(q[0]["tty"], "false");

  // Input without a last line end still ends: the exit line comes after it.
  auto partial = kelvo({"bot", "shell", "b1", "--command-from-stdin"}, "printf 'a b'");
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_EQ(partial.out, "a b");
}

TEST_F(BotShell, WordsAfterDashAreTheCommandUnlessTheFlagIsGiven) {
  auto r = kelvo({"bot", "shell", "b1", "--", "printf", "'<%s>'", "-la", "/tmp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<-la></tmp>");

  auto flag = kelvo({"bot", "shell", "b1", "--command", "echo flag", "--", "echo", "words"});
  EXPECT_EQ(flag.out, "flag\n");
}

TEST_F(BotShell, RefusedUpgradeShowsStatusLineAndBody) {
  auto r = kelvo({"bot", "shell", "b1", "--command", "true"}, "", "not-a-token");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "websocket dial failed (401 Unauthorized): invalid or expired access token: "
                   "websocket: bad handshake\n");

  auto missing = kelvo({"bot", "shell", "nobody", "--command", "true"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "websocket dial failed (404 Not Found): not_found: bot \"nobody\" not found: "
                         "websocket: bad handshake\n");
}

TEST_F(BotShell, InteractiveNeedsATerminal) {
  auto r = kelvo({"bot", "shell", "b1"}, "echo hi\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "inappropriate ioctl for device\n");
  EXPECT_TRUE(terminalQueries().size() == 1u);
}

// kelvo on a terminal of 100 x 40 that the test types on.
class Terminal : public kelvo::testing::PtySession {
 public:
  Terminal(std::vector<std::string> args, const std::map<std::string, std::string>& env)
      : PtySession(withKelvo(std::move(args)), env, 100) {}

  // Waits until kelvo is in raw mode and the remote shell answers a command.
  bool shellAnswers() {
    if (!waitRaw()) return false;
    type("echo ready-$((1+1))\r");
    return waitFor("ready-2", 0, 10s);
  }

 private:
  static std::vector<std::string> withKelvo(std::vector<std::string> args) {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return args;
  }
};

void expectSameMode(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
}

TEST_F(BotShell, InteractiveSessionRunsInRawModeAndRestoresTheTerminal) {
  Terminal s({"bot", "shell", "b1", "--shell", "/bin/sh"}, simEnv(token_));
  termios before = s.mode();
  ASSERT_TRUE(s.waitRaw()) << s.output();
  // The initial size travels at the start, later changes as they happen.
  s.type("stty size; echo mark-$((6*7))\r");
  ASSERT_TRUE(s.waitFor("mark-42")) << s.output();
  EXPECT_NE(s.output().find("40 100"), std::string::npos) << s.output();
  s.resize(50, 132);
  // The new size reaches the remote terminal on its own way, beside what is
  // typed: ask until it shows.
  bool resized = false;
  for (int i = 0; i < 100 && !resized; ++i) {
    s.type("stty size\r");
    resized = s.waitFor("50 132", 0, 100ms);
  }
  EXPECT_TRUE(resized) << s.output();
  // Ctrl-C goes to the remote shell as a byte and does not stop kelvo.
  // The line printed comes from the process that then becomes the sleep, so
  // the Ctrl-C that follows reaches it whether or not it has exec'd yet.
  s.type("sh -c 'echo sleeping-$((2+3)); exec sleep 30'\r");
  ASSERT_TRUE(s.waitFor("sleeping-5")) << s.output();
  s.type("\x03");
  s.type("exit 4\r");
  EXPECT_EQ(s.finish(15s), 4) << s.output();
  expectSameMode(before, s.mode());
}

TEST_F(BotShell, InteractiveSessionEndsNormallyWhenTheConnectionBreaks) {
  Terminal s({"bot", "shell", "b1", "--shell", "/bin/sh"}, simEnv(token_));
  termios before = s.mode();
  ASSERT_TRUE(s.shellAnswers()) << s.output();
  kill(sim_.pid(), SIGKILL);
  EXPECT_EQ(s.finish(15s), 0) << s.output();
  expectSameMode(before, s.mode());
}

TEST_F(BotShell, InteractiveSessionEndsWhenTheServiceFallsSilent) {
  ASSERT_EQ(sim_.control("POST", "faults", R"({"path":"/api/v1/terminal","silent":true})").status, 200);
  auto env = simEnv(token_);
  env["KELVO_SHELL_KEEPALIVE"] = "500ms";
  Terminal s({"bot", "shell", "b1"}, env);
  termios before = s.mode();
  ASSERT_TRUE(s.waitRaw()) << s.output();
  EXPECT_EQ(s.finish(15s), 1) << s.output();
  EXPECT_NE(s.output().find("websocket: the service sent nothing for 1s, not even an answer to a ping"),
            std::string::npos)
      << s.output();
  expectSameMode(before, s.mode());
}

TEST_F(BotShell, InteractiveSessionEndsOnEachStopSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Terminal s({"bot", "shell", "b1", "--shell", "/bin/sh"}, simEnv(token_));
    termios before = s.mode();
    ASSERT_TRUE(s.shellAnswers()) << s.output();
    // The signal cancels the command, which ends with the context's error
    // after giving the terminal back.
    kill(s.pid(), sig);
    EXPECT_EQ(s.finish(15s), 1) << sig << s.output();
    EXPECT_NE(s.output().find("context canceled"), std::string::npos) << sig << s.output();
    expectSameMode(before, s.mode());
  }
}

// Whether a thread of `pid` is held in a write to its standard output: the
// terminal it draws on is full and nobody reads it.
bool blockedWritingOut(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream f(task.path() / "syscall");
    std::string line;
    std::getline(f, line);
    if (line.starts_with("1 0x1 ")) return true;  // write(1, ...)
  }
  return false;
}

TEST_F(BotShell, ASecondSignalEndsTheSessionAtOnceAndStillRestoresTheTerminal) {
  Terminal s({"bot", "shell", "b1", "--shell", "/bin/sh"}, simEnv(token_));
  termios before = s.mode();
  ASSERT_TRUE(s.shellAnswers()) << s.output();
  // The remote shell floods the terminal, which the test stops reading: the
  // session's own way out then waits for its output, which never ends, so
  // only the second signal can end the command.
  s.type("yes\r");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!blockedWritingOut(s.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(blockedWritingOut(s.pid()));
  // Held stopped, kelvo finds both pending at once: two interrupts, as a
  // user pressing Ctrl-C twice outside raw mode sends.
  kill(s.pid(), SIGSTOP);
  kill(s.pid(), SIGINT);
  kill(s.pid(), SIGTERM);
  kill(s.pid(), SIGCONT);
  EXPECT_EQ(s.finish(15s), 128 + SIGTERM);
  expectSameMode(before, s.mode());
}

}  // namespace
