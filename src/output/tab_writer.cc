#include "output/tab_writer.h"

#include <algorithm>

#include "output/stream_write.h"
#include "core/utf8.h"

namespace kelvo::output {
namespace {

constexpr int kMinWidth = 0;
constexpr int kPadding = 3;
constexpr char kPadChar = ' ';
constexpr char kEscape = '\xff';

}  // namespace

TabWriter::TabWriter(std::ostream& out) : out_(out) { reset(); }

void TabWriter::reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  inEscape_ = false;
  lines_.clear();
  widths_.clear();
  startLine();
}

void TabWriter::startLine() { lines_.emplace_back(); }

void TabWriter::append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::updateWidth() {
  cell_.width += static_cast<int>(utf8::runeCount(std::string_view(buf_).substr(pos_)));
  pos_ = buf_.size();
}

std::size_t TabWriter::terminateCell(bool htab) {
  cell_.htab = htab;
  auto& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::endEscape() {
  updateWidth();
  cell_.width -= 2;  // the two 0xFF brackets take no room
  pos_ = buf_.size();
  inEscape_ = false;
}

void TabWriter::write(std::string_view text) {
  std::size_t n = 0;  // start of the text not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (inEscape_) {
      if (ch == kEscape) {
        append(text.substr(n, i + 1 - n));
        n = i + 1;
        endEscape();
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f': {
        append(text.substr(n, i - n));
        updateWidth();
        n = i + 1;
        const std::size_t cells = terminateCell(ch == '\t');
        if (ch == '\n' || ch == '\f') {
          startLine();
          // A line of one cell takes part in no column, so nothing after it
          // can change how the lines before it are laid out.
          if (ch == '\f' || cells == 1) formatHeld();
        }
        break;
      }
      case kEscape:
        append(text.substr(n, i - n));
        updateWidth();
        n = i;  // the bracket stays in the text
        inEscape_ = true;
        break;
      default:
        break;
    }
  }
  append(text.substr(n));
}

void TabWriter::formatHeld() {
  if (cell_.size > 0) {
    if (inEscape_) endEscape();  // an unfinished escape ends here
    terminateCell(false);
  }
  format(0, 0, lines_.size());
  reset();
}

Result<void> TabWriter::flush() {
  formatHeld();
  std::string text;
  text.swap(formatted_);
  return writeOutput(out_, text);
}

// Lays out lines [line0, line1) whose text starts at buf_[pos], given the
// widths of the columns to the left (widths_). Each column block found here
// fixes one more width and lays out its lines recursively.
std::size_t TabWriter::format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t line = line0; line < line1; ++line) {
    if (column + 1 >= lines_[line].size()) continue;  // no cell in this column

    pos = writeLines(pos, line0, line);
    line0 = line;

    int width = kMinWidth;
    for (; line < line1; ++line) {
      const auto& cells = lines_[line];
      if (column + 1 >= cells.size()) break;
      width = std::max(width, cells[column].width + kPadding);
    }

    widths_.push_back(width);
    pos = format(pos, line0, line);
    widths_.pop_back();
    // The line that ended the block has no cell in this column, so the
    // loop's increment may step over it.
    line0 = line;
  }
  return writeLines(pos, line0, line1);
}

std::size_t TabWriter::writeLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const auto& cells = lines_[i];
    for (std::size_t j = 0; j < cells.size(); ++j) {
      const Cell& c = cells[j];
      if (c.size > 0) {
        formatted_.append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size()) formatted_.append(static_cast<std::size_t>(widths_[j] - c.width), kPadChar);
    }
    // The last held line is the unfinished one: it gets no newline.
    if (i + 1 < lines_.size()) formatted_.push_back('\n');
  }
  return pos;
}

}  // namespace kelvo::output
