/*
 * Runs a program on a pseudo-terminal and keeps the master side, through which keys go in and
 * drawn bytes come out. pump() does the reading and appends to one buffer that is never cut, so
 * offsets into it stay valid from one wait to the next. waitFor(), waitRaw() and finish() loop
 * over it against a deadline. Once finish() has reaped the program it clears the pid, leaving the
 * destructor nothing to kill.
 */
#include "support/pty_session.h"

#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvo::testing {

PtySession::PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       unsigned short columns) {
  ExecArgs exec(argv, env);

  winsize ws{};
  ws.ws_col = columns;
  ws.ws_row = 40;
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    // exec resets caught signals by itself but leaves ignored ones ignored, so they are put back
    // to default here.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    // Reached only when execve() fails. _exit() skips the exit handlers and stream buffers copied
    // from the test, and finish() then returns 127.
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::type(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t w = write(master_, keys.data(), keys.size());
    if (w > 0) {
      // A write may take only part of the keys: if 4 of 10 go in, the other 6 are tried on the
      // next round.
      keys.remove_prefix(static_cast<size_t>(w));
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else if (w < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("write to terminal: ") + std::strerror(errno));
    }
  }
}

bool PtySession::pump(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd p{master_, POLLIN, 0};
  int pr = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  // A timeout or an interruption counts as still open, so callers must check the clock themselves.
  if (pr <= 0) return pr == 0 || errno == EINTR;
  char buf[65536];
  ssize_t r = read(master_, buf, sizeof buf);
  if (r > 0) {
    out_.append(buf, static_cast<size_t>(r));
    return true;
  }
  // EIO: every process holding the terminal has closed it.
  return r < 0 && (errno == EAGAIN || errno == EINTR);
}

bool PtySession::waitFor(std::string_view text, size_t from, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (out_.size() > from && out_.find(text, from) != std::string::npos) return true;
    if (Clock::now() >= deadline || !pump(deadline)) return out_.find(text, from) != std::string::npos;
  }
}

termios PtySession::mode() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

bool PtySession::waitRaw(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if ((mode().c_lflag & ICANON) == 0) return true;
    if (Clock::now() >= deadline) return false;
    // Nothing tells the other side when the modes change: look again soon.
    if (!pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(25))))
      return (mode().c_lflag & ICANON) == 0;
  }
}

void PtySession::resize(unsigned short rows, unsigned short columns) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = columns;
  // When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group.
  ioctl(master_, TIOCSWINSZ, &ws);
}

int PtySession::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && pump(deadline)) {
  }
  int status = 0;
  // With time left, the terminal has closed and this waits for the exit; past the deadline it only
  // asks. A program still running then gives 0, so the result is -1 and pid_ stays set for the
  // destructor to kill.
  pid_t done = waitpid(pid_, &status, Clock::now() < deadline ? 0 : WNOHANG);
  if (done != pid_) return -1;
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by SIGTERM (15) gives 128 + 15 = 143.
  return 128 + WTERMSIG(status);
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  // With PATH "/a:/b", /a is tried before /b and the first executable match wins.
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

}  // namespace kelvo::testing
