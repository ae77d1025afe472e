#include "output/progress.h"

#include <ostream>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/duration.h"
#include "core/env.h"
#include "core/utf8.h"

namespace kelvo::output {
namespace {

// Back to the start of the line, and erase from the cursor to its end.
constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kEraseToEnd = "\x1b[K";

int stderrColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// `text` with control characters (C0, DEL, C1) shown as "?", cut to
// `limit` code points when limit > 0: a longer line would wrap, and "\r"
// would then rewrite only its last part.
std::string printable(std::string_view text, int limit) {
  std::string out;
  int count = 0;
  for (size_t i = 0; i < text.size();) {
    if (limit > 0 && count == limit) break;
    utf8::Rune r = utf8::decode(text, i);
    if (r.value < 0x20 || (r.value >= 0x7f && r.value < 0xa0)) {
      out.push_back('?');
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
    ++count;
  }
  return out;
}

}  // namespace

bool stderrShowsProgress() { return isatty(STDERR_FILENO) == 1 && getEnv("TERM") != "dumb"; }

ProgressLine::ProgressLine(std::ostream& err, bool enabled, int columns)
    : err_(err),
      enabled_(enabled),
      columns_(enabled && columns == 0 ? stderrColumns() : columns),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(std::string_view text) {
  if (!enabled_) return;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  std::string line = std::string(text) + " (" + formatDuration(elapsed) + ")";
  // One column is kept free: a line filling the width leaves some terminals
  // with the cursor on the next line.
  err_ << kLineStart << printable(line, columns_ > 1 ? columns_ - 1 : 0) << kEraseToEnd;
  err_.flush();
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  err_ << kLineStart << kEraseToEnd;
  err_.flush();
  shown_ = false;
}

}  // namespace kelvo::output
