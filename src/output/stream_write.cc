#include "output/stream_write.h"

#include <cerrno>
#include <ostream>

namespace kelvo::output {

Result<void> writeOutput(std::ostream& out, std::string_view text) {
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    const int err = errno != 0 ? errno : EIO;
    out.clear();
    return fail(Error::fromErrno("write /dev/stdout", err));
  }
  return {};
}

}  // namespace kelvo::output
