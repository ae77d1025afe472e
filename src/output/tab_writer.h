#pragma once
// The elastic-tabstop writer behind every table of the program, with the one
// configuration the program uses: minimum cell width 0, tab width 0, padding
// 3, padding with spaces, no flags. It lays text out exactly as Go's
// text/tabwriter does with those settings, so tables line up the same way
// users of the original tools expect:
//   - a cell ends at '\t' (or '\v'), a line at '\n' (or '\f', which also
//     closes every open column block);
//   - the last cell of a line belongs to no column and is written as it is;
//   - a column's width is the widest cell plus 3 over each run of
//     consecutive lines that have that column, nested per column;
//   - widths count code points, each invalid UTF-8 byte counting as one;
//   - bytes 0xFF bracket an escaped segment whose tabs and newlines are text.
// Nothing reaches the stream before flush(), which writes the laid-out
// text in blocks as it goes rather than building all of it first.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvo::output {

class TabWriter {
 public:
  explicit TabWriter(std::ostream& out);

  // Adds text; it may split cells and lines anywhere.
  void write(std::string_view text);
  // Formats everything written so far, writes it (text after the last
  // newline without a newline) and flushes the stream. The writer can then
  // be used again.
  Result<void> flush();

 private:
  // One cell in 8 bytes: a table of many rows is held as its text and these.
  struct Cell {
    std::uint32_t size = 0;  // bytes
    std::int32_t width : 31 = 0;  // code points, escape brackets excluded
    bool htab : 1 = false;        // ended by '\t'
  };

  void append(std::string_view text);
  void updateWidth();
  std::size_t terminateCell(bool htab);
  void startLine();
  void endEscape();
  void formatHeld();
  void reset();
  std::size_t lineCount() const { return lineStart_.size(); }
  std::span<const Cell> line(std::size_t i) const;
  std::size_t format(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t writeLines(std::size_t pos, std::size_t line0, std::size_t line1);
  // Sends the laid-out text on to the stream once enough has gathered
  // (only while flushing: until then output is held).
  void spill();

  std::ostream& out_;
  std::string buf_;                 // cell text without separators
  std::size_t pos_ = 0;             // buf_ counted into cell_.width so far
  Cell cell_;                       // the cell being collected
  bool inEscape_ = false;
  std::vector<Cell> cells_;         // the cells of all held lines
  std::vector<std::size_t> lineStart_;  // index in cells_ of each line's first cell
  std::vector<int> widths_;         // column widths of the enclosing blocks
  std::string formatted_;           // laid-out text not yet sent to the stream
  bool flushing_ = false;
  Result<void> spilled_;            // the first failed write of this flush
};

}  // namespace kelvo::output
