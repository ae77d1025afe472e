/*
 * Reads a terminal's size with an ioctl and turns SIGWINCH into a readable descriptor.
 */
#include "shell/console.h"

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kelvo::shell {

std::optional<ConsoleSize> consoleSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return ConsoleSize{ws.ws_col, ws.ws_row};
}

ResizeMonitor::ResizeMonitor() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  // Blocked first, since an unblocked signal takes its normal disposition instead of waiting for
  // the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

ResizeMonitor::~ResizeMonitor() {
  if (fd_ >= 0) close(fd_);
}

void ResizeMonitor::drain() {
  signalfd_siginfo info{};
  // SFD_NONBLOCK makes the read fail once nothing is pending, which ends the loop.
  while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

}  // namespace kelvo::shell
