/*
 * Prints rows of strings as an aligned table by feeding them to a TabWriter as tab-separated
 * lines.
 */
#include "output/print.h"
#include "output/tab_writer.h"

namespace kelvo::output {
namespace {

void writeLine(TabWriter& tw, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) tw.write("\t");
    tw.write(cells[i]);
  }
  tw.write("\n");
}

}  // namespace

Result<void> RenderTable(std::ostream& out, const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows) {
  TabWriter tw(out);
  // Without headers the table starts at the first row; with neither, nothing is printed.
  if (!headers.empty()) writeLine(tw, headers);
  for (const auto& row : rows) writeLine(tw, row);
  return tw.flush();
}

}  // namespace kelvo::output
