#pragma once
// Raw mode on the terminal behind a descriptor, for an interactive remote
// shell: keys (the interrupt key included) reach the remote side as bytes.
// The saved mode comes back when the object goes, on every way out.

#include <termios.h>

#include "core/error.h"

namespace kelvo::shell {

class RawMode {
 public:
  // Saves the mode of `fd` and switches it to raw. Fails when `fd` is not a
  // terminal ("inappropriate ioctl for device").
  static Result<RawMode> enter(int fd);
  ~RawMode();
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;

  // Puts the saved mode back now; later calls do nothing.
  void restore();

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  termios saved_{};
};

}  // namespace kelvo::shell
