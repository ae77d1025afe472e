/*
 * Drives RawMode on a real pseudo-terminal and checks that the settings come back, both when the
 * guard leaves its scope and when the process ends through forcedExit. The hook for a forced exit
 * is shared by the whole process; setForcedExitHook(nullptr) clears it and returns the one before,
 * so null means none was left.
 */
#include "shell/raw_mode.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/forced_exit.h"

namespace kelvo::shell {
namespace {

class RawModeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  tcflag_t localFlags() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(RawModeTest, LeavesTheTerminalAsItFoundIt) {
  const tcflag_t before = localFlags();
  // If the terminal did not start in line mode, the comparisons below would prove nothing.
  ASSERT_NE(before & ICANON, 0u);
  {
    auto raw = RawMode::enter(slave_);
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_EQ(localFlags() & (ICANON | ECHO | ISIG), 0u);
  }
  EXPECT_EQ(localFlags(), before);
  // Nothing is left for a forced exit to do.
  EXPECT_EQ(setForcedExitHook(nullptr), nullptr);
}

TEST_F(RawModeTest, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto raw = RawMode::enter(fds[0]);
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(raw);
  EXPECT_NE(raw.error().text().find("inappropriate ioctl for device"), std::string::npos) << raw.error().text();
  EXPECT_EQ(setForcedExitHook(nullptr), nullptr);
}

TEST_F(RawModeTest, AForcedExitRestoresTheTerminalWithoutUnwinding) {
  const tcflag_t before = localFlags();
  // The child inherits the same pseudo-terminal, so the parent can read what it left behind. Exit
  // status 2 marks a failed enter, apart from the expected 7.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto raw = RawMode::enter(slave_);
    if (!raw) _exit(2);
    forcedExit(7);  // the destructor never runs
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(localFlags(), before);
}

}  // namespace
}  // namespace kelvo::shell
