// Identity layouts: the signed-in identity and the user table.

#include <ostream>

#include "kelvo/v1/api.pb.h"
#include "output/resource_tables.h"
#include "output/table_cells.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

// The response describes a single identity, so there is no empty case: one row follows the header
// even when its text fields are blank.
Result<void> renderWhoAmI(const kelvo::v1::WhoAmIResponse& msg, std::ostream& out) {
  TabWriter tw(out);
  writeRow(tw, {"USER ID", "EMAIL", "IS ADMIN", "CAN FIREWALL", "CAN USERS"});
  writeRow(tw, {msg.sub(), msg.email(), boolText(msg.is_admin()), boolText(msg.can_manage_firewall()),
                boolText(msg.can_manage_users())});
  return tw.flush();
}

Result<void> renderUsers(const kelvo::v1::ListUsersResponse& msg, std::ostream& out) {
  // Without users the notice stands in for the table, and a failed write of it is deliberately
  // ignored.
  if (msg.users().empty()) {
    (void)writeLine(out, "No users found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"NUMBER", "UUID", "EMAIL", "STATE", "ACTIVE"});
  for (const auto& user : msg.users()) {
    // The number is shown with a "u" prefix, so user number 7 prints as "u7".
    writeRow(tw, {"u" + intText(user.user_number()), user.uuid(), user.email(), user.state(), boolText(user.active())});
  }
  return tw.flush();
}

}  // namespace

// Static storage keeps the layouts alive for as long as callers hold the span.
std::span<const TableLayout> identityTables() {
  static constexpr TableLayout kLayouts[] = {
      layoutOf<kelvo::v1::WhoAmIResponse, renderWhoAmI>(),
      layoutOf<kelvo::v1::ListUsersResponse, renderUsers>(),
  };
  return kLayouts;
}

}  // namespace kelvo::output
