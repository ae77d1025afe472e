/*
 * Sends the headers, if there are any, and then the rows through one tab writer, whose flush
 * decides the result.
 */
#include "output/print.h"
#include "output/tab_writer.h"
#include "output/table_cells.h"

namespace kelvo::output {

Result<void> PrintAlignedRows(std::ostream& out, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows) {
  TabWriter tw(out);
  if (!headers.empty()) writeRow(tw, headers);
  for (const auto& row : rows) writeRow(tw, row);
  return tw.flush();
}

}  // namespace kelvo::output
