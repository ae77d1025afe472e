/*
 * Reads a whole input or a single line under a size limit. For std::cin both readers go to the
 * descriptor through one retrying helper, which keeps the errno of a failure. Other streams are
 * read through their own interface. Bytes that std::cin has already buffered are not seen here, so
 * it should not be read through the stream first.
 */
#include "core/read_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace kelvo {
namespace {

constexpr const char* kStdin = "read /dev/stdin";

// One read(2) of standard input. A descriptor left non-blocking by another
// program waits for data instead of failing with EAGAIN.
ssize_t readStdin(char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd pfd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    // Waits without a timeout, then reads again; an interrupted wait also just retries.
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

// A stream in a bad state does not tell the reason, so a general I/O error is reported.
Error streamFailure() { return Error::fromErrno(kStdin, EIO); }

}  // namespace

Result<std::string> readAllInput(std::istream& in, std::size_t limit) {
  std::string data;
  char buf[16384];
  // The extra byte tells a full input from one too long: with limit 10, 11 bytes returned mean too
  // much. At SIZE_MAX the addition would wrap to zero.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  if (&in == &std::cin) {
    while (data.size() < most) {
      ssize_t n = readStdin(buf, std::min(sizeof buf, most - data.size()));
      if (n < 0) return fail(Error::fromErrno(kStdin, errno));
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
  }
  // The byte count decides, not the stream state, because a short last read sets the fail bit yet
  // still delivers data.
  while (data.size() < most && in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, most - data.size())))
                                       .gcount() > 0)
    data.append(buf, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(streamFailure());
  return data;
}

Result<std::string> readInputLine(std::istream& in, std::size_t limit) {
  std::string line;
  auto tooLong = [&] { return fail(Error::make(std::string(kStdin) + ": the line is longer than " +
                                               std::to_string(limit) + " bytes")); };
  if (&in == &std::cin) {
    // One byte at a time: what follows the line stays unread.
    for (;;) {
      char c = 0;
      ssize_t n = readStdin(&c, 1);
      if (n < 0) return fail(Error::fromErrno(kStdin, errno));
      // The end of input closes the line as a newline does, so empty input gives an empty line
      // rather than an error.
      if (n == 0 || c == '\n') break;
      if (line.size() == limit) return tooLong();
      line.push_back(c);
    }
  } else {
    for (int c; (c = in.get()) != std::char_traits<char>::eof() && c != '\n';) {
      if (line.size() == limit) return tooLong();
      line.push_back(static_cast<char>(c));
    }
    if (in.bad()) return fail(streamFailure());
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace kelvo
