#pragma once
// The console size, and the notice that it changed, for an interactive
// remote shell whose remote terminal must match the local window.

#include <cstdint>
#include <optional>

namespace kelvo::shell {

struct ConsoleSize {
  uint16_t cols = 0;
  uint16_t rows = 0;
};

// The window size of the terminal behind `fd`; nullopt when `fd` is not a
// terminal (output to a file or a pipe) or reports no size.
std::optional<ConsoleSize> consoleSize(int fd);

// A descriptor that becomes readable when the window size changes (SIGWINCH),
// so that the one task writing to the connection can wait for keys and size
// changes together. The signal must be blocked in every thread of the
// process (the entry point's signal setup does that); the constructor blocks
// it in the calling thread as well. fd() is -1 when no notice is available.
class ResizeMonitor {
 public:
  ResizeMonitor();
  ~ResizeMonitor();
  ResizeMonitor(const ResizeMonitor&) = delete;
  ResizeMonitor& operator=(const ResizeMonitor&) = delete;

  int fd() const { return fd_; }
  // Consumes the pending notices once fd() was readable.
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace kelvo::shell
