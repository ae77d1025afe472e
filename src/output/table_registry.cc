/*
 * Finds a layout by searching the groups in order for a type's full name, then draws with it. A
 * result of false means no layout fits, which callers can tell apart from a failed drawing.
 */
#include "output/table_registry.h"

#include "output/resource_tables.h"

namespace kelvo::output {

// Comparing names, not descriptor pointers, also matches a type from another descriptor pool.
const TableLayout* findTableLayout(std::string_view fullName) {
  for (std::span<const TableLayout> group : resourceTables())
    for (const TableLayout& layout : group)
      if (layout.type()->full_name() == fullName) return &layout;
  return nullptr;
}

bool hasTableLayout(const google::protobuf::Descriptor* type) { return findTableLayout(type->full_name()) != nullptr; }

Result<bool> printRecordTable(const google::protobuf::Descriptor* listType, RecordSource& records,
                              std::ostream& out) {
  const TableLayout* layout = findTableLayout(listType->full_name());
  if (layout == nullptr || layout->drawRecords == nullptr) return false;
  // Set before drawing, since the layout pulls records as it goes.
  records.readOnly(layout->reads);
  Result<void> drawn = layout->drawRecords(records, out);
  // Comes before the layout's own result, so a decoding failure is reported even if drawing
  // succeeded.
  if (records.failed()) return fail(recordsUndecodable(listType));
  TRY_VOID(drawn);
  return true;
}

Result<bool> printMessageTable(const google::protobuf::Message& msg, std::ostream& out) {
  const TableLayout* layout = findTableLayout(msg.GetDescriptor()->full_name());
  if (layout == nullptr) return false;
  TRY_VOID(layout->draw(msg, out));
  return true;
}

}  // namespace kelvo::output
