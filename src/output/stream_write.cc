#include "output/stream_write.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <ostream>
#include <vector>

namespace kelvo::output {
namespace {

// std::cout's own buffer, taken before anything can be put in front of it
// (the filter that escapes text on a terminal, a test's capture): only
// output that would reach it unchanged may go to the descriptor directly.
std::streambuf* const stdoutBuffer = std::cout.rdbuf();

// Writes the pieces to `fd` whole, retrying after a signal and after a
// short write; the errno of a failed write, or 0.
int writeAll(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  std::size_t at = 0;
  while (at < iov.size()) {
    const int n = static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX));
    const ssize_t wrote = ::writev(fd, iov.data() + at, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Past the pieces written whole, then into the one cut short.
    auto left = static_cast<std::size_t>(wrote);
    while (at < iov.size() && left >= iov[at].iov_len) left -= iov[at++].iov_len;
    if (left > 0) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

Result<void> writeOutput(std::ostream& out, std::string_view text) { return writeOutput(out, {&text, 1}); }

Result<void> writeOutput(std::ostream& out, std::span<const std::string_view> pieces) {
  // The program's own standard output gets the pieces in as few system
  // calls as they allow: through the stream, stdio cut each 64 KiB piece of
  // a long listing into 4 KiB writes and odd remainders, 1,200 writes for
  // 21 MB, which cost the most when the output is a pipe.
  if (&out == &std::cout && out.rdbuf() == stdoutBuffer) {
    errno = 0;
    out.flush();
    if (!out) {
      const int err = errno != 0 ? errno : EIO;
      out.clear();
      return fail(Error::fromErrno("write /dev/stdout", err));
    }
    if (const int err = writeAll(STDOUT_FILENO, pieces)) return fail(Error::fromErrno("write /dev/stdout", err));
    return {};
  }
  errno = 0;
  for (std::string_view text : pieces) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) break;
  }
  out.flush();
  if (!out) {
    const int err = errno != 0 ? errno : EIO;
    out.clear();
    return fail(Error::fromErrno("write /dev/stdout", err));
  }
  return {};
}

}  // namespace kelvo::output
