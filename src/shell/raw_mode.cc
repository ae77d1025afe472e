#include "shell/raw_mode.h"

#include <cerrno>

namespace kelvo::shell {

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
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }

RawMode::~RawMode() { restore(); }

void RawMode::restore() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  fd_ = -1;
}

}  // namespace kelvo::shell
