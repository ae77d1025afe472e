/*
 * Creates a directory together with its missing parents by recursing to the parent before making
 * the path itself; a directory that already exists counts as success.
 */
#include <sys/stat.h>

#include <cerrno>

#include "config/files.h"

namespace kelvo::config {

Result<void> makeDirs(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno("mkdir " + path, ENOTDIR));
  }
  // Parents first; "/" and "." always exist.
  auto slash = path.find_last_not_of('/');
  // For "a/b/", slash is the index of "b" and parentEnd is 1, so "a" is made first; "/x" has
  // parentEnd 0 and recurses no further.
  if (slash != std::string::npos) {
    auto parentEnd = path.rfind('/', slash);
    if (parentEnd != std::string::npos && parentEnd > 0) TRY_VOID(makeDirs(path.substr(0, parentEnd), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have created it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno("mkdir " + path, err));
  }
  return {};
}

}  // namespace kelvo::config
