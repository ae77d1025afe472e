#include "output/table_registry.h"

#include <map>
#include <mutex>

#include "output/resource_tables.h"

namespace kelvo::output {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, TableLayout, std::less<>> layouts;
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
