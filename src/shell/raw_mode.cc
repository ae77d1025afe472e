#include "shell/raw_mode.h"

#include <cerrno>

#include "core/forced_exit.h"

namespace kelvo::shell {
namespace {

// The terminal in raw mode, for a second interrupt that ends the process
// without unwinding: only standard input is ever put in raw mode, once.
int g_rawFd = -1;
termios g_rawSaved{};

void restoreOnForcedExit() { tcsetattr(g_rawFd, TCSANOW, &g_rawSaved); }

}  // namespace

Result<RawMode> RawMode::enter(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return fail(Error::fromErrno("", errno));
  termios raw = saved;
  // The classic raw settings: no echo, no line editing, no signal keys, no
  // input or output translation, one byte at a time.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return fail(Error::fromErrno("", errno));
  g_rawFd = fd;
  g_rawSaved = saved;
  setForcedExitHook(restoreOnForcedExit);
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }

RawMode::~RawMode() { restore(); }

void RawMode::restore() {
  if (fd_ < 0) return;
  // Restored before the hook goes, so that a forced exit in between finds
  // the terminal restored once more rather than not at all.
  tcsetattr(fd_, TCSANOW, &saved_);
  setForcedExitHook(nullptr);
  fd_ = -1;
}

}  // namespace kelvo::shell
