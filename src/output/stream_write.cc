#include "output/stream_write.h"

#include <cerrno>
#include <ostream>

namespace kelvo::output {

Result<void> writeOutput(std::ostream& out, std::string_view text) { return writeOutput(out, {&text, 1}); }

Result<void> writeOutput(std::ostream& out, std::span<const std::string_view> pieces) {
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
