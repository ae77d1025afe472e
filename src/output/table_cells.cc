/*
 * Turns values into cell text and cells into tab-separated lines. Rows go into a TabWriter, which
 * holds them until flushed, while writeLine reaches the stream at once.
 */
#include "output/table_cells.h"

#include <fmt/format.h>

#include "output/stream_write.h"

namespace kelvo::output {

std::string_view boolText(bool b) { return b ? "true" : "false"; }

std::string intText(std::int64_t n) { return fmt::format("{}", n); }

std::string enumText(const google::protobuf::EnumDescriptor* type, int number) {
  if (const auto* value = type->FindValueByNumber(number)) return std::string(value->name());
  return intText(number);
}

namespace {

template <typename Cells>
void writeCells(TabWriter& tw, const Cells& cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    // Tabs go only between cells, so the last one belongs to no column and gets no padding.
    if (!first) tw.write("\t");
    tw.write(cell);
    first = false;
  }
  tw.write("\n");
}

}  // namespace

void writeRow(TabWriter& tw, std::initializer_list<std::string_view> cells) { writeCells(tw, cells); }

void writeRow(TabWriter& tw, const std::vector<std::string>& cells) { writeCells(tw, cells); }

// Flushes `out` too, so it overtakes rows still held in a TabWriter.
Result<void> writeLine(std::ostream& out, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  return writeOutput(out, text);
}

}  // namespace kelvo::output
