#include "config/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "config/config.h"
#include "config/filepath.h"
#include "config/files.h"
#include "core/duration.h"

namespace kelvo::config {
namespace {

using namespace std::chrono_literals;

// Short first, since a save takes milliseconds; never so long that a waiting
// command notices a released lock late.
constexpr Clock::duration kFirstPoll = 2ms;
constexpr Clock::duration kLongestPoll = 25ms;

}  // namespace

ConfigLock& ConfigLock::operator=(ConfigLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ConfigLock::~ConfigLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

Result<std::string> lockPathFor(const std::string& pathArg) {
  std::string path = pathArg.empty() ? DefaultConfigPath() : pathArg;
  TRY(std::string target, followLinks(path));
  return target + ".lock";
}

Result<ConfigLock> lockConfig(const kelvo::Context& ctx, const std::string& pathArg, Clock::duration timeout) {
  std::string path = pathArg.empty() ? DefaultConfigPath() : pathArg;
  TRY_VOID(makeDirs(dirName(path), 0755));
  TRY(std::string lockPath, lockPathFor(path));
  // Close-on-exec: a child that kept the descriptor would keep the lock.
  // No following of a link planted at the lock file's name.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return fail(Error::fromErrno("open " + lockPath, errno));
  ConfigLock held(fd);

  // Polled rather than blocking, so that a signal (which ends `ctx`) stops
  // the wait at once and the time limit needs no timer.
  const auto giveUp = Clock::now() + timeout;
  Clock::duration pause = kFirstPoll;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(Error::fromErrno("lock " + lockPath, errno));
    auto now = Clock::now();
    if (now >= giveUp)
      return failf("timed out after {} waiting for another kelvo command to release the configuration lock {}",
                   formatDuration(timeout), lockPath);
    if (auto slept = ctx.sleep(std::min(pause, giveUp - now)); !slept)
      return fail(Error::wrap("waiting for the configuration lock " + lockPath, std::move(slept).error()));
    pause = std::min(pause * 2, kLongestPoll);
  }
}

bool lockImpossible(const Error& e) {
  auto err = e.sysErrno();
  return err == EACCES || err == EPERM || err == EROFS;
}

}  // namespace kelvo::config
