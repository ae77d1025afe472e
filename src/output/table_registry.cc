#include "output/table_registry.h"

#include <map>
#include <mutex>

#include "output/resource_tables.h"

namespace kelvo::output {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, TableLayout, std::less<>> layouts;
  std::map<std::string, RecordTableLayout, std::less<>> recordLayouts;
};

Registry& registry() {
  static Registry r;
  return r;
}

void ensureResourceTables() {
  static std::once_flag once;
  std::call_once(once, registerResourceTables);
}

}  // namespace

void registerTableLayout(std::string fullName, TableLayout layout) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.layouts.insert_or_assign(std::move(fullName), std::move(layout));
}

void registerRecordTableLayout(std::string fullName, RecordTableLayout layout) {
  // The decoded message is drawn through the same layout, record by record.
  registerTableLayout(fullName, [layout](const google::protobuf::Message& msg, std::ostream& out) -> Result<void> {
    MessageRecords records(msg, listField(msg.GetDescriptor()));
    return layout(records, out);
  });
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.recordLayouts.insert_or_assign(std::move(fullName), std::move(layout));
}

Result<bool> renderTableRecords(const google::protobuf::Descriptor* listType, RecordSource& records,
                                std::ostream& out) {
  ensureResourceTables();
  RecordTableLayout layout;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.recordLayouts.find(listType->full_name());
    if (it == r.recordLayouts.end()) return false;
    layout = it->second;
  }
  Result<void> drawn = layout(records, out);
  if (records.failed()) return fail(recordsUndecodable(listType));
  TRY_VOID(drawn);
  return true;
}

bool hasTableLayout(const google::protobuf::Descriptor* type) {
  ensureResourceTables();
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.layouts.contains(type->full_name());
}

Result<bool> renderTable(const google::protobuf::Message& msg, std::ostream& out) {
  ensureResourceTables();
  TableLayout layout;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.layouts.find(msg.GetDescriptor()->full_name());
    if (it == r.layouts.end()) return false;
    layout = it->second;
  }
  TRY_VOID(layout(msg, out));
  return true;
}

}  // namespace kelvo::output
