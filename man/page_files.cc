/*
 * Writes a page as plain text and then as a gzip copy, stopping at the first failure, so the copy
 * is attempted only once the plain file is complete.
 */
#include "man/page_files.h"

#include <cerrno>
#include <fstream>

#include <zlib.h>

namespace kelvo::man {
namespace {

Result<void> writePlain(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(Error::fromErrno("open " + path, errno));
  out << text;
  // Closing flushes the buffer, so a full disk shows up in the test that follows.
  out.close();
  if (!out) return fail(Error::fromErrno("write " + path, errno));
  return {};
}

// zlib's gzip writer leaves the header's time and name empty, so one text
// always gives one file.
Result<void> writeGzip(const std::string& path, const std::string& text) {
  gzFile gz = gzopen(path.c_str(), "wb9");
  if (!gz) return fail(Error::fromErrno("open " + path, errno));
  // gzwrite returns 0 for an error, so an empty text skips the call.
  const int written = text.empty() ? 0 : gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  // Closed even after a short write, because this also frees the handle.
  const int closed = gzclose(gz);
  if (written != static_cast<int>(text.size()) || closed != Z_OK) return failf("write {}: compression failed", path);
  return {};
}

}  // namespace

Result<void> writePage(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name + ".1";
  TRY_VOID(writePlain(path, text));
  return writeGzip(path + ".gz", text);
}

}  // namespace kelvo::man
