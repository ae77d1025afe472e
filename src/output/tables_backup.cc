// Backup layout: the backup table.

#include <ostream>

#include "kelvo/v1/api.pb.h"
#include "output/resource_tables.h"
#include "output/table_cells.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

Result<void> renderBackups(const kelvo::v1::ListBackupsResponse& msg, std::ostream& out) {
  // An empty list gives a notice instead of a bare header and still counts as success, whether or
  // not the notice could be written.
  if (msg.backups().empty()) {
    (void)writeLine(out, "No backups found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"NAME", "NAMESPACE", "PHASE", "COMPLETION TIME", "ADDON ID"});
  for (const auto& backup : msg.backups()) {
    // The cells follow the header's order; a column added to one must be added to the other at the
    // same position.
    writeRow(tw, {backup.meta().name(), backup.meta().namespace_(), backup.phase(), backup.completion_timestamp(),
                  backup.addon_id()});
  }
  return tw.flush();
}

}  // namespace

std::span<const TableLayout> backupTables() {
  static constexpr TableLayout kLayouts[] = {layoutOf<kelvo::v1::ListBackupsResponse, renderBackups>()};
  return kLayouts;
}

}  // namespace kelvo::output
