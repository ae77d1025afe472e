/*
 * Reads files into strings with a cap on their size. The plain reader stops at the cap without a
 * word, while the bounded one examines the opened descriptor first and tells at which stage it
 * failed. Both hand the descriptor to a shared loop that reads and closes it. A further wrapper
 * around the bounded reader drops the stage and keeps the error.
 */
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
  // Reaching the limit ends the loop without an error, so the result alone can't tell a file of
  // exactly `limit` bytes from a longer one.
  while (data.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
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

// A file longer than maxBytes comes back cut off, not as an error; readBoundedFile reports that
// case.
Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path, errno));
  return readAndClose(fd, path, maxBytes);
}

std::expected<std::string, FileReadError> readBoundedFile(const std::string& path, const BoundedRead& how) {
  auto failAt = [](FileReadStage stage, Error e) {
    return std::unexpected(FileReadError{.stage = stage, .error = std::move(e)});
  };
  // O_NONBLOCK: a FIFO opens at once even without a writer; O_NOCTTY: a
  // terminal never becomes the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failAt(FileReadStage::Open, Error::fromErrno("open " + path, errno));
  struct stat st{};
  // fstat looks at the open descriptor, not the path, so the file that is checked is the file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return failAt(FileReadStage::Open, Error::fromErrno("stat " + path, err));
  }
  if (how.regularOnly && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failAt(FileReadStage::Refused, Error("open " + path + ": not a regular file"));
  }
  if (how.check) {
    if (auto ok = how.check(st); !ok) {
      ::close(fd);
      return failAt(FileReadStage::Refused, ok.error());
    }
  }
  auto tooLarge = [&] {
    const std::size_t max = how.maxBytes;
    std::string limit = max % (1 << 20) == 0 ? fmt::format("{} MiB", max >> 20) : fmt::format("{} bytes", max);
    return failAt(FileReadStage::TooLarge, Error("read " + path + ": the file is larger than " + limit));
  };
  // st_size tells the length of a regular file only; pipes and devices are caught by the count
  // after reading.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > how.maxBytes) {
    ::close(fd);
    return tooLarge();
  }
  // Reading waits for data again, as a pipe's reader expects.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // One byte past the limit tells a file that grew while it was read.
  auto data = readAndClose(fd, path, how.maxBytes == SIZE_MAX ? how.maxBytes : how.maxBytes + 1);
  if (!data) return failAt(FileReadStage::Read, data.error());
  // With maxBytes 10, up to 11 bytes are read, and 11 means too large. At SIZE_MAX the extra byte
  // is left out, as the sum would wrap to 0 and nothing would be read.
  if (data->size() > how.maxBytes) return tooLarge();
  return std::move(*data);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  auto data = readBoundedFile(path, {.maxBytes = maxBytes});
  if (!data) return fail(std::move(data.error().error));
  return std::move(*data);
}

}  // namespace kelvo::config
