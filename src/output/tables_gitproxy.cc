// Git proxy layout: the result of an authorization check.

#include <ostream>

#include "kelvo/v1/api.pb.h"
#include "output/resource_tables.h"
#include "output/table_cells.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

// Writes exactly one row whether access is allowed or denied. A denial is therefore not an error
// here: the returned result comes from the flush, not from the decision.
Result<void> renderAuthorizationCheck(const kelvo::v1::CheckGitProxyAuthorizationResponse& msg, std::ostream& out) {
  TabWriter tw(out);
  writeRow(tw, {"ALLOWED", "ERROR CODE", "CREDENTIAL ID", "PATH RULE ID", "ACCESS"});
  writeRow(tw, {boolText(msg.allowed()), msg.error_code(), msg.credential_id(), msg.path_rule_id(), msg.access()});
  return tw.flush();
}

}  // namespace

// The span refers to the static array, which outlives the call.
std::span<const TableLayout> gitProxyTables() {
  static constexpr TableLayout kLayouts[] = {
      layoutOf<kelvo::v1::CheckGitProxyAuthorizationResponse, renderAuthorizationCheck>()};
  return kLayouts;
}

}  // namespace kelvo::output
