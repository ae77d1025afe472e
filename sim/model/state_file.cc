/*
 * Reads and writes a whole text file with POSIX calls and turns errno into an Error at each
 * failing step. The write path fills a file named after the target plus ".tmp", syncs and closes
 * it, and only then renames it over the target, so a failure before that leaves the old file
 * alone. Writers of one path must take turns, because they share the temporary name.
 */
#include "sim/model/state_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo::sim {

Result<std::optional<std::string>> readStateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(Error::fromErrno("read state file " + path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first, since close() may change it.
      int e = errno;
      ::close(fd);
      return fail(Error::fromErrno("read state file " + path, e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

Result<void> writeStateFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  // The state holds token digests and account data: owner-only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::fromErrno("write state file " + tmp, errno));
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(Error::fromErrno("write state file " + tmp, e));
    }
    // write() may take fewer bytes than asked; the next turn goes on from here.
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename makes it the state file. The first error is
  // kept: close() counts only if fsync() succeeded.
  int e = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return fail(Error::fromErrno("write state file " + tmp, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(Error::fromErrno("rename state file to " + path, e));
  }
  return {};
}

}  // namespace kelvo::sim
