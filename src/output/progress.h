#pragma once
// The status line of a long wait: one line on standard error, rewritten in
// place as the wait goes on and wiped before anything else is printed, so a
// person at a terminal sees what is awaited while the results and error
// lines stay exactly what they are. It is drawn only on a terminal that can
// move the cursor; anywhere else (a pipe, a file, TERM=dumb) it writes
// nothing at all.

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kelvo::output {

// Whether standard error can show a status line: it is a terminal and TERM
// is not "dumb". The entry point asks once and hands the answer down.
bool stderrShowsProgress();

class ProgressLine {
 public:
  // Draws on `err` only when `enabled`; `columns` is the width the line is
  // cut to (0: ask the terminal behind standard error, and no cut when it
  // does not say).
  ProgressLine(std::ostream& err, bool enabled, int columns = 0);
  // Wipes the line, so an error printed next starts on a clean line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Replaces the line with `text` followed by the time since construction
  // ("Waiting for bot \"a\" to be ready: Pending (4s)"). Control characters
  // in `text` (it carries what the service said) are shown as "?".
  void update(std::string_view text);
  // Wipes the line if one is shown.
  void clear();

 private:
  std::ostream& err_;
  bool enabled_;
  int columns_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kelvo::output
