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
// Laid-out text goes to the stream in blocks of about this size.
constexpr std::size_t kSpillSize = 64 * 1024;

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

TabWriter::TabWriter(std::ostream& out) : out_(out) { reset(); }

void TabWriter::reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  inEscape_ = false;
  cells_.clear();
  lineStart_.clear();
  widths_.clear();
  startLine();
}

void TabWriter::startLine() { lineStart_.push_back(cells_.size()); }

std::span<const TabWriter::Cell> TabWriter::line(std::size_t i) const {
  const std::size_t end = i + 1 < lineStart_.size() ? lineStart_[i + 1] : cells_.size();
  return std::span<const Cell>(cells_).subspan(lineStart_[i], end - lineStart_[i]);
}

void TabWriter::append(std::string_view text) {
  buf_.append(text);
  cell_.size += static_cast<std::uint32_t>(text.size());
}

void TabWriter::updateWidth() {
  const std::string_view added = std::string_view(buf_).substr(pos_);
  cell_.width += static_cast<int>(isASCII(added) ? added.size() : utf8::runeCount(added));
  pos_ = buf_.size();
}

std::size_t TabWriter::terminateCell(bool htab) {
  cell_.htab = htab;
  cells_.push_back(cell_);
  cell_ = Cell{};
  return cells_.size() - lineStart_.back();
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
  format(0, 0, lineCount());
  reset();
}

Result<void> TabWriter::flush() {
  flushing_ = true;
  spilled_ = {};
  spill();
  formatHeld();
  flushing_ = false;
  std::string text;
  text.swap(formatted_);
  if (!spilled_) return std::move(spilled_);
  return writeOutput(out_, text);
}

void TabWriter::spill() {
  if (!flushing_ || formatted_.size() < kSpillSize) return;
  // After a failed write the rest is dropped: the first error is the one reported.
  if (spilled_) spilled_ = writeOutput(out_, formatted_);
  formatted_.clear();
}

// Lays out lines [line0, line1) whose text starts at buf_[pos], given the
// widths of the columns to the left (widths_). Each column block found here
// fixes one more width and lays out its lines recursively.
std::size_t TabWriter::format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t line = line0; line < line1; ++line) {
    if (column + 1 >= this->line(line).size()) continue;  // no cell in this column

    pos = writeLines(pos, line0, line);
    line0 = line;

    int width = kMinWidth;
    for (; line < line1; ++line) {
      const auto cells = this->line(line);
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
    const auto cells = line(i);
    for (std::size_t j = 0; j < cells.size(); ++j) {
      const Cell& c = cells[j];
      if (c.size > 0) {
        formatted_.append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size()) formatted_.append(static_cast<std::size_t>(widths_[j] - c.width), kPadChar);
    }
    // The last held line is the unfinished one: it gets no newline.
    if (i + 1 < lineCount()) formatted_.push_back('\n');
    spill();
  }
  return pos;
}

}  // namespace kelvo::output
