#include "output/terminal_stream.h"

#include <iostream>

#include <unistd.h>

#include "core/quote.h"

namespace kelvo::output {
namespace {

// Bytes a UTF-8 sequence takes by its first byte; 1 for a byte that cannot
// start one (it is escaped on its own).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Where a sequence cut off by the end of `s` starts; s.size() when none is.
size_t cutOffStart(const std::string& s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return sequenceLength(c) > back ? n - back : n;
  }
  return n;
}

}  // namespace

TerminalEscapeBuf::~TerminalEscapeBuf() { sync(); }

bool TerminalEscapeBuf::drain(bool all) {
  const size_t end = all ? pending_.size() : cutOffStart(pending_);
  if (end == 0) return true;
  const std::string out = escapeControls(std::string_view(pending_).substr(0, end), "\n\t");
  pending_.erase(0, end);
  return dest_->sputn(out.data(), static_cast<std::streamsize>(out.size())) == static_cast<std::streamsize>(out.size());
}

TerminalEscapeBuf::int_type TerminalEscapeBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  pending_.push_back(traits_type::to_char_type(ch));
  return drain(false) ? ch : traits_type::eof();
}

std::streamsize TerminalEscapeBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  return drain(false) ? n : 0;
}

int TerminalEscapeBuf::sync() {
  const bool ok = drain(true);
  return ok && dest_->pubsync() == 0 ? 0 : -1;
}

void escapeStdoutOnTerminal() {
  if (isatty(STDOUT_FILENO) != 1) return;
  // Never destroyed: std::cout is flushed through it at exit, by the
  // library's own teardown, which may run after every static of ours is gone.
  static TerminalEscapeBuf* const filter = new TerminalEscapeBuf(std::cout.rdbuf());
  std::cout.rdbuf(filter);
}

}  // namespace kelvo::output
