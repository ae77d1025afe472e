#pragma once
// File access for the configuration file, which holds credentials: reading it
// whole, creating its directories, and replacing it so that a crash or a full
// disk never leaves it truncated or half written. The bounded reader is also
// the one the commands read their input files with (secrets, public keys).

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::config {

// The whole content of a file, or its first `maxBytes` bytes when it is
// longer (a caller that must not hold an arbitrary file reads one byte more
// than it accepts). Errors read "open <path>: ..." or "read <path>: ..." and
// keep the errno (ENOENT for a missing file).
Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes = SIZE_MAX);

// How far a bounded read came before it failed, so that each caller can word
// its own message around the cause.
enum class FileReadStage {
  Open,      // opening or its status: "open <path>: ...", "stat <path>: ..."
  Refused,   // not a regular file where one is wanted, or the caller's check
  Read,      // "read <path>: ..."
  TooLarge,  // "read <path>: the file is larger than <maxBytes>"
};

struct FileReadError {
  FileReadStage stage;
  Error error;
};

struct BoundedRead {
  std::size_t maxBytes;
  // Refuses anything but a regular file ("open <path>: not a regular file");
  // otherwise a pipe or a device is read too, within the bound.
  bool regularOnly = true;
  // Looks at the opened file's status before a byte is read; its error comes
  // back unchanged, as stage Refused.
  std::function<Result<void>(const struct stat&)> check;
};

// The one bounded reader of a named file. Opening never waits for a FIFO's
// writer (a FIFO without one reads as empty), a terminal never becomes the
// controlling one, the file checked is the file read (the status comes from
// the opened descriptor), and no more than `maxBytes` bytes are ever held:
// a larger file, or a source without end such as /dev/zero, is TooLarge.
std::expected<std::string, FileReadError> readBoundedFile(const std::string& path, const BoundedRead& how);

// The content of a regular file of at most `maxBytes` bytes; a longer one
// fails with "read <path>: the file is larger than <maxBytes>" (in MiB when
// whole). Anything else at `path` (a FIFO, a device, a socket, a directory)
// is refused with "open <path>: not a regular file" without a read: opening
// never waits for a FIFO's writer, and a device such as /dev/zero is never
// read without end.
Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// The file a path finally names once every symbolic link is followed. The
// end of the chain need not exist yet (a dangling link creates its target).
Result<std::string> followLinks(const std::string& path);

// Creates a directory and any missing parents with `mode`; an existing
// directory is fine, anything else in the way is an error.
Result<void> makeDirs(const std::string& path, unsigned mode);

// Replaces the file at `path` with `data`: writes a temporary file beside it,
// flushes it to disk, renames it over the old one and flushes the directory.
// The file has mode 0600 from its creation on, also when it replaces a file
// that others could read; an existing file keeps its owner. A symbolic link is followed, so the link keeps working and
// the file it points to is the one replaced.
Result<void> writeFileAtomic(const std::string& path, std::string_view data);

}  // namespace kelvo::config
