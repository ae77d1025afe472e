#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "config/files.h"

namespace kelvo::config {
namespace {

// Reads at most `limit` bytes from `fd` and closes it.
Result<std::string> readAndClose(int fd, const std::string& path, std::size_t limit) {
  std::string data;
  char buf[16384];
  while (data.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(Error::fromErrno("read " + path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path, errno));
  return readAndClose(fd, path, maxBytes);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: a FIFO opens at once even without a writer; O_NOCTTY: a
  // terminal never becomes the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("stat " + path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("open " + path + ": not a regular file");
  }
  auto tooLarge = [&] {
    std::string limit =
        maxBytes % (1 << 20) == 0 ? fmt::format("{} MiB", maxBytes >> 20) : fmt::format("{} bytes", maxBytes);
    return fail("read " + path + ": the file is larger than " + limit);
  };
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return tooLarge();
  }
  // One byte past the limit tells a file that grew while it was read.
  TRY(std::string data, readAndClose(fd, path, maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1));
  if (data.size() > maxBytes) return tooLarge();
  return data;
}

}  // namespace kelvo::config
