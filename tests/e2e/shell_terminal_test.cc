// `kelvo bot shell` as a person meets it: in a real terminal (tmux), with a
// full-screen program, a resize and an exit status; and what the shell on
// kelvo-sim's side inherits from the simulator (nothing but its own few
// variables).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/kelvo_e2e.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::TmuxSession;

std::vector<std::string> screenLines(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLine(const std::string& screen, const std::string& line) {
  auto lines = screenLines(screen);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The last line with something on it.
std::string lastLine(const std::string& screen) {
  auto lines = screenLines(screen);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? "" : lines.back();
}

class ShellInATerminal : public kelvo::testing::KelvoSimTest {};

TEST_F(ShellInATerminal, FullScreenProgramResizeAndExitStatusAsAPersonSeesThem) {
  const std::string token = sim_.issueToken();
  ASSERT_EQ(kelvoAs(token, {"bot", "create", "--name", "b1"}).status, 0);
  // The local shell notes the terminal's modes around the session; the
  // pane's own status is kelvo's.
  kelvo::testing::writeFile(home_.path() / "session.sh",
                            "stty -g > before\n\"$KELVO_BIN\" bot shell b1\nstatus=$?\nstty -g > after\n"
                            "echo $status > status\necho \"local status $status\"\nexit $status\n");
  auto env = simEnv(token);
  env["KELVO_BIN"] = kelvo::testing::kelvoBin();
  TmuxSession term(home_.path(), "cd '" + home_.str() + "' && exec sh session.sh", env, 80, 24);

  // The remote shell's prompt (bash's, from the system's bashrc, ends in
  // "$" or "#"), then a command that only the shell can answer.
  auto first = term.waitForScreen([](const std::string& s) {
    const std::string last = lastLine(s);
    return last.ends_with("$") || last.ends_with("#");
  });
  ASSERT_TRUE(first) << term.screen();
  const std::string prompt = lastLine(*first);
  // The interactive shell's environment: the simulator's few variables and
  // TERM, plus what the shell exports itself.
  term.typeLine("echo remote-$((6*7)); env | cut -d= -f1 | sort | tr '\\n' ' '; echo; stty size");
  ASSERT_TRUE(term.waitForScreen([](const std::string& s) { return hasLine(s, "24 80"); })) << term.screen();
  EXPECT_TRUE(hasLine(term.screen(), "remote-42")) << term.screen();
  EXPECT_TRUE(hasLine(term.screen(), "HOME LANG PATH PS1 PWD SHELL SHLVL TERM _")) << term.screen();

  // The window grows; the new size travels beside what is typed, so ask
  // until it shows.
  term.resize(100, 30);
  bool resized = false;
  for (int i = 0; i < 40 && !resized; ++i) {
    term.typeLine("stty size");
    resized = term.waitForScreen([](const std::string& s) { return hasLine(s, "30 100"); }, 250ms).has_value();
  }
  ASSERT_TRUE(resized) << term.screen();

  // A full-screen program takes the whole new window, then gives the screen
  // back as it was.
  term.typeLine("seq 200 | less");
  auto inLess = term.waitForScreen([](const std::string& s) {
    auto l = screenLines(s);
    return l.size() == 30 && l[0] == "1" && l[28] == "29" && l[29] == ":";
  });
  ASSERT_TRUE(inLess) << term.screen();
  term.press("q");
  auto back = term.waitForScreen(
      [&](const std::string& s) { return hasLine(s, prompt + " seq 200 | less") && lastLine(s) == prompt; });
  ASSERT_TRUE(back) << term.screen();
  EXPECT_TRUE(hasLine(*back, "remote-42")) << *back;
  EXPECT_FALSE(hasLine(*back, "29")) << *back;

  term.typeLine("exit 3");
  // tmux can mark the pane dead without ever filling in its status, so the
  // local shell's own note of kelvo's status is what is read.
  auto ended = term.waitForScreen([](const std::string& s) {
    return std::ranges::any_of(screenLines(s), [](const std::string& l) { return l.starts_with("local status "); });
  });
  ASSERT_TRUE(ended) << term.screen();
  EXPECT_TRUE(hasLine(*ended, "local status 3")) << *ended;
  EXPECT_EQ(kelvo::testing::readFile(home_.path() / "status"), "3\n");
  const std::string before = kelvo::testing::readFile(home_.path() / "before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(kelvo::testing::readFile(home_.path() / "after"), before);
}

// kelvo-sim is started by a person whose environment holds their own
// secrets; the shell it serves to kelvo gets none of them.
TEST(ShellEnvironment, NothingOfTheSimulatorsEnvironmentReachesTheShell) {
  kelvo::testing::SimProcess sim({}, 15s, {{"KELVO_SIM_MARKER", "marker-7f3a"}, {"AWS_SECRET_ACCESS_KEY", "s3cr3t"}});
  kelvo::testing::TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.str()},
                                                  {"KELVO_CONFIG", home.str("config.yaml")},
                                                  {"KELVO_BASE_URL", sim.baseUrl()},
                                                  {"KELVO_TOKEN", sim.issueToken()}};
  auto kelvo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return kelvo::testing::runProcess({.argv = args, .env = env});
  };
  ASSERT_EQ(kelvo({"bot", "create", "--name", "b1"}).status, 0);
  auto r = kelvo({"bot", "shell", "b1", "--command", "env; echo \"pwd=$PWD\""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("marker-7f3a"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << r.out;
  std::set<std::string> names;
  std::string home_dir, pwd;
  for (const auto& line : screenLines(r.out)) {
    if (line.starts_with("pwd="))
      pwd = line.substr(4);
    else
      names.insert(line.substr(0, line.find('=')));
    if (line.starts_with("HOME=")) home_dir = line.substr(5);
  }
  // What the shell itself exports to its children (PWD, SHLVL, _) aside,
  // the environment is the one the simulator builds, less PS1, which bash
  // drops when it is not interactive; the interactive shell's, with PS1
  // and TERM, is pinned in the terminal test above.
  for (const char* own : {"PWD", "SHLVL", "_", "PS1"}) names.erase(own);
  EXPECT_EQ(names, (std::set<std::string>{"HOME", "LANG", "PATH", "SHELL"})) << r.out;
  EXPECT_FALSE(home_dir.empty());
  EXPECT_EQ(pwd, home_dir);
}

}  // namespace
