#pragma once
// Writing finished output to the command's standard output stream. Buffered
// streams report failures (a closed pipe, a full disk) only when flushed, so
// every printer ends with a flush and turns a failed stream into an error.

#include <iosfwd>
#include <span>
#include <string_view>

#include "core/error.h"

namespace kelvo::output {

// Writes `text` to `out`, flushes it, and reports a failed stream as
// "write /dev/stdout: <reason>".
Result<void> writeOutput(std::ostream& out, std::string_view text);
// The same for text in pieces, written in order.
Result<void> writeOutput(std::ostream& out, std::span<const std::string_view> pieces);

}  // namespace kelvo::output
