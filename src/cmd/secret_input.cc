#include "cmd/secret_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "core/quote.h"
#include "core/read_input.h"

namespace kelvo::cmd {
namespace {

// Closes the descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error tooLarge() { return Error("more than " + std::to_string(kMaxSecretBytes) + " bytes"); }

Result<std::string> readAll(int fd, const std::string& path) {
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read " + path, errno));
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > kMaxSecretBytes) return fail(tooLarge());
    data.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> readProtectedSecret(const std::string& path, const std::string& label, std::istream& in) {
  if (path.empty()) return std::string();
  std::string data;
  if (path == "-") {
    auto r = readAllInput(in, kMaxSecretBytes);
    if (!r) return fail(Error::wrap("read " + label, r.error()));
    if (r->size() > kMaxSecretBytes) return fail(Error::wrap("read " + label, tooLarge()));
    data = std::move(*r);
  } else {
    // Non-blocking, so that a FIFO without a writer does not hang the open;
    // reading is blocking again below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return fail(Error::wrap("read " + label + " file", Error::fromErrno("open " + path, errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
      return fail(Error::wrap("read " + label + " file", Error::fromErrno("stat " + path, errno)));
    if ((st.st_mode & 077) != 0)
      return fail(label + " file " + goQuote(path) + " must not be accessible by group or others (use chmod 600)");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    auto r = readAll(fd.get(), path);
    if (!r) return fail(Error::wrap("read " + label, r.error()));
    data = std::move(*r);
  }
  if (data.ends_with('\n')) data.pop_back();
  if (data.ends_with('\r')) data.pop_back();
  return data;
}

}  // namespace kelvo::cmd
