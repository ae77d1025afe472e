#pragma once
// One writer at a time for the configuration file. Several commands may run
// at once (scripts, CI jobs, terminals), and each writes the whole file, so
// a save must read the file, change it and write it while no other command
// does the same. The lock is an advisory flock on a file beside the
// configuration: the kernel drops it when its holder exits or dies, so a
// crash never leaves a stale lock behind, and the lock file itself is never
// removed (removing it would let two commands lock two different files).

#include <chrono>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/error.h"

namespace kelvo::config {

// How long a command waits for the other commands' saves before it gives up.
inline constexpr std::chrono::seconds kLockTimeout{10};

// A held lock, released when destroyed.
class ConfigLock {
 public:
  ConfigLock() = default;
  ConfigLock(ConfigLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ConfigLock& operator=(ConfigLock&& o) noexcept;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  ~ConfigLock();

 private:
  friend Result<ConfigLock> lockConfig(const kelvo::Context&, const std::string&, Clock::duration);
  explicit ConfigLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file of the configuration at `path` (the default path when
// empty): beside the file that symbolic links finally name, so every path to
// one file shares one lock.
Result<std::string> lockPathFor(const std::string& path);

// Takes the lock of the configuration at `path`, creating the lock file and
// the configuration's directory when they are missing. Waits while another
// command holds it, at most `timeout`, then fails with an error naming the
// lock file; ends early with the context's error when `ctx` ends (a signal).
Result<ConfigLock> lockConfig(const kelvo::Context& ctx, const std::string& path,
                              Clock::duration timeout = kLockTimeout);

// Whether a lockConfig failure means that nothing can be written beside the
// configuration at all (a read-only mount, a directory of another user), as
// opposed to a lock held too long or a signal.
bool lockImpossible(const Error& e);

}  // namespace kelvo::config
