#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>
#include <vector>

#include "config/files.h"

namespace kelvo::config {

constexpr int kMaxLinks = 40;  // as many as the kernel follows

Result<std::string> followLinks(const std::string& path) {
  std::string p = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return fail(Error::fromErrno("lstat " + p, errno));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(Error::fromErrno("readlink " + p, errno));
    std::string target(buf.data(), static_cast<size_t>(n));
    // Relative to the link's own directory, taken as written: cleaning ".."
    // lexically would be wrong when that directory is itself a link.
    auto slash = p.rfind('/');
    p = target.starts_with('/') || slash == std::string::npos ? target : p.substr(0, slash + 1) + target;
  }
  return fail(Error::fromErrno("open " + path, ELOOP));
}

namespace {

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : path_(std::move(pattern)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // mkostemp creates the file with mode 0600, so it is never readable by
  // others, not even for a moment.
  Result<void> create() {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) return fail(Error::fromErrno("open " + path_, errno));
    created_ = true;
    return {};
  }

  Result<void> write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(Error::fromErrno("write " + path_, errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> close() {
    if (::fsync(fd_) != 0) return fail(Error::fromErrno("sync " + path_, errno));
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail(Error::fromErrno("close " + path_, errno));
    return {};
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void committed() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

// Makes the rename itself durable.
Result<void> syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; the rename still happened.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return fail(Error::fromErrno("sync " + dir, err));
  return {};
}

// A save's temporary file is named after the process that writes it:
// ".<file>.tmp-<pid>-XXXXXX".
std::string tempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

// A save killed between creating its temporary file and renaming it leaves
// that file behind, a whole copy of the tokens. The next save removes those
// whose writer is gone: the process no longer exists and the file has not
// changed for a while (a save takes milliseconds; the wait spares a writer
// this process cannot see, on another machine sharing the directory).
// Best effort: nothing here fails a save.
void removeAbandonedTemps(const std::string& dir, const std::string& prefix) {
  constexpr std::time_t kAbandonedAfterSeconds = 10;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < kAbandonedAfterSeconds) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

Result<void> writeFileAtomic(const std::string& path, std::string_view data) {
  TRY(std::string target, followLinks(path));

  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(Error::fromErrno("open " + path, EISDIR));

  // The temporary file must live in the target's directory so the rename
  // stays on one file system.
  auto slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = target.substr(prefix.size());
  TempFile tmp(prefix + tempPrefix(base) + std::to_string(::getpid()) + "-XXXXXX");
  TRY_VOID(tmp.create());
  // Keep the owner of a file that someone else's account wrote (when we
  // may). Not its permission bits: the file holds tokens, so whatever mode
  // it had, it is owner-only from now on. Best effort: without the right to
  // change the owner the file simply becomes ours.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    [[maybe_unused]] int rc = ::fchown(tmp.fd(), st.st_uid, st.st_gid);
  }
  // Exactly 0600, whatever the umask took away from mkostemp's mode.
  if (::fchmod(tmp.fd(), 0600) != 0) return fail(Error::fromErrno("chmod " + tmp.path(), errno));
  TRY_VOID(tmp.write(data));
  TRY_VOID(tmp.close());
  if (::rename(tmp.path().c_str(), target.c_str()) != 0)
    return fail(Error::fromErrno("rename " + tmp.path() + " " + target, errno));
  tmp.committed();
  removeAbandonedTemps(dir, tempPrefix(base));
  return syncDir(dir);
}

}  // namespace kelvo::config
