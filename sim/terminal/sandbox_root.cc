#include "sim/terminal/sandbox_root.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace kelvo::sim {
namespace {

namespace fs = std::filesystem;

// A shell may have taken the write or search permission off a folder of its
// own; put it back on every real folder (never through a link) so the tree
// can be removed.
void makeRemovable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) makeRemovable(it->path());
}

}  // namespace

Result<SandboxRoot> SandboxRoot::create() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string pattern = (tmp / "kelvo-sim-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::fromErrno("mkdtemp " + pattern, errno));
  return SandboxRoot(std::move(pattern));
}

SandboxRoot::SandboxRoot(SandboxRoot&& other) noexcept : path_(std::exchange(other.path_, {})) {}

SandboxRoot& SandboxRoot::operator=(SandboxRoot&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

SandboxRoot::~SandboxRoot() { remove(); }

void SandboxRoot::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  if (fs::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || ec) {
    makeRemovable(path_);
    fs::remove_all(path_, ec);
  }
  path_.clear();
}

}  // namespace kelvo::sim
