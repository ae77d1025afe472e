// kelvo against a service that misbehaves on purpose: a print the reader
// never takes, and text meant to drive the user's terminal. (Answers that
// decode to far more than they weigh and terminal frames that break the
// protocol are rows of NetworkFaults.) Each ends with the documented status,
// never a crash, a hang or a failure read as success.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvo/v1/api.pb.h"
#include "support/process.h"
#include "support/pty_session.h"
#include "support/stub_http_server.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ProcResult;
using kelvo::testing::StubHttpServer;
using kelvo::testing::TempDir;

std::map<std::string, std::string> offlineEnv(const TempDir& home) {
  return {{"HOME", home.str()}, {"KELVO_CONFIG", home.str("config.yaml")}, {"KELVO_TOKEN", "t0k3n"}};
}

ProcResult kelvo(const TempDir& home, const std::string& baseURL, std::vector<std::string> args) {
  args.insert(args.begin(), {kelvo::testing::kelvoBin(), "--base-url", baseURL});
  return kelvo::testing::runProcess({.argv = args, .env = offlineEnv(home), .timeout = 30s});
}

TEST(HostileService, SigtermEndsAPrintBlockedOnAFullPipe) {
  kelvo::v1::ListBotsResponse bots;
  for (int i = 0; i < 2000; ++i) bots.add_bots()->mutable_meta()->set_name("bot-" + std::string(200, 'x'));
  StubHttpServer server({.status = 200, .body = bots.SerializeAsString(), .contentType = "application/proto"});
  TempDir home;
  auto child = kelvo::testing::spawnProcess({kelvo::testing::kelvoBin(), "--base-url", server.baseURL(), "bot", "list"},
                                            offlineEnv(home));
  // Output has begun and nobody reads it: kelvo is stuck in a write.
  pollfd out{child.out, POLLIN, 0};
  ASSERT_EQ(poll(&out, 1, 20000), 1);
  kill(child.pid, SIGTERM);
  pollfd gone{child.err, POLLIN, 0};  // standard error closes when it ends
  bool ended = poll(&gone, 1, 10000) == 1;
  if (!ended) kill(child.pid, SIGKILL);
  int st = 0;
  waitpid(child.pid, &st, 0);
  close(child.in);
  close(child.out);
  close(child.err);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
}

// Standard output and standard error both on a new terminal: everything
// the program drew, and its exit status.
ProcResult onTerminal(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
  args.insert(args.begin(), kelvo::testing::kelvoBin());
  kelvo::testing::PtySession terminal(args, env);
  ProcResult r;
  r.status = terminal.finish();
  r.out = terminal.output();
  return r;
}

TEST(HostileService, TextMeantToDriveTheTerminalIsEscapedOnlyOnATerminal) {
  TempDir home;
  // An error whose message retitles the terminal and breaks the line.
  StubHttpServer refusing({.status = 404,
                           .body = R"({"code":"not_found","message":"gone\u001b]0;owned\u0007\nsecond line"})"});
  const std::string raw = "not_found: gone\x1b]0;owned\a\nsecond line\n";
  auto piped = kelvo(home, refusing.baseURL(), {"bot", "list"});
  EXPECT_EQ(piped.err, raw);
  auto shown = onTerminal({"--base-url", refusing.baseURL(), "bot", "list"}, offlineEnv(home));
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out, "not_found: gone\\x1b]0;owned\\a\\nsecond line\r\n");  // the terminal adds the \r

  // A bot name that clears the screen, in a table.
  kelvo::v1::ListBotsResponse bots;
  bots.add_bots()->mutable_meta()->set_name("evil\x1b[2J\x1b[H");
  StubHttpServer listing({.status = 200, .body = bots.SerializeAsString(), .contentType = "application/proto"});
  auto tablePiped = kelvo(home, listing.baseURL(), {"bot", "list", "-o", "table"});
  EXPECT_NE(tablePiped.out.find("evil\x1b[2J\x1b[H"), std::string::npos) << tablePiped.out;
  auto table = onTerminal({"--base-url", listing.baseURL(), "bot", "list", "-o", "table"}, offlineEnv(home));
  EXPECT_EQ(table.status, 0) << table.out;
  EXPECT_NE(table.out.find("evil\\x1b[2J\\x1b[H"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
}

}  // namespace
