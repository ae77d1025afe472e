// Account layouts: the quota report and the network usage table.

#include <ostream>
#include <string>

#include "kelvo/v1/api.pb.h"
#include "output/resource_tables.h"
#include "output/table_cells.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

using kelvo::v1::GetAccountQuotaResponse;
using kelvo::v1::GetNetworkUsageResponse;
using kelvo::v1::NetworkPolicyStatus;

// Appends to the caller's writer and leaves the flush to renderQuota, so these lines come out
// together with the tables around them. When the rates are unavailable it returns after one
// notice, without a table header.
void writeNetworkPolicy(TabWriter& tw, const NetworkPolicyStatus& policy) {
  // A line without a tab closes the column blocks above it, so the workload
  // table below is aligned on its own.
  tw.write("Stage changed: " + policy.stage_changed_at() + "\n");
  if (!policy.workload_rates_available()) {
    tw.write("Live workload limits unavailable\n");
    return;
  }
  writeRow(tw, {"WORKLOAD", "OBSERVED INGRESS BITS/SECOND", "OBSERVED EGRESS BITS/SECOND", "POLICY OWNED",
                "OBSERVED AT", "REASON"});
  for (const auto& rate : policy.workload_rates()) {
    // An unknown rate prints "-", which keeps it apart from a measured rate of 0, printed as "0".
    const std::string ingress = rate.rate_known() ? intText(rate.ingress_bits_per_second()) : "-";
    const std::string egress = rate.rate_known() ? intText(rate.egress_bits_per_second()) : "-";
    writeRow(tw, {rate.display_name(), ingress, egress, boolText(rate.policy_owned()), rate.observed_at(),
                  rate.reason()});
  }
}

// One TabWriter collects the whole report and is flushed once at the end. Both branches of the
// policy check must write six cells, to match the header written before it.
Result<void> renderQuota(const GetAccountQuotaResponse& msg, std::ostream& out) {
  TabWriter tw(out);
  const std::string credit = intText(msg.network_credit_balance_bytes());
  const std::string refill = intText(msg.network_refill_bytes_per_week());
  writeRow(tw, {"CREDIT BYTES", "REFILL BYTES/WEEK", "STAGE", "TARGET BITS/SECOND", "STALE", "REASON"});
  if (msg.has_network_policy()) {
    const NetworkPolicyStatus& policy = msg.network_policy();
    // A target of 0 stands for no limit: 0 prints "unlimited", while 8000 prints "8000".
    const std::string target =
        policy.target_bits_per_second() == 0 ? "unlimited" : intText(policy.target_bits_per_second());
    writeRow(tw, {credit, refill, enumText(kelvo::v1::NetworkPolicyStage_descriptor(), policy.stage()), target,
                  boolText(policy.stale()), policy.reason()});
    writeNetworkPolicy(tw, policy);
  } else {
    writeRow(tw, {credit, refill, "disabled", "-", "-", "Enforcement disabled"});
  }

  const auto& used = msg.used();
  const auto& remaining = msg.remaining();
  // No line without a tab is written just before this header, so its columns stay in the block of
  // the rows above: the workload rows, or the quota row when there is no policy. After the
  // "unavailable" notice it starts a block of its own.
  writeRow(tw, {"RESOURCE", "USED", "REMAINING"});
  writeRow(tw, {"Bots", intText(used.bots()), intText(remaining.bots())});
  writeRow(tw, {"Addons", intText(used.addons()), intText(remaining.addons())});
  writeRow(tw, {"CPU", used.cpu(), remaining.cpu()});
  writeRow(tw, {"Memory", used.memory(), remaining.memory()});
  writeRow(tw, {"Disk", used.disk(), remaining.disk()});

  // This line holds no tabs, so its length does not widen any column of the resource table.
  tw.write("Allocation budget EUR-micros/week: " + intText(msg.allocation_weekly_budget_eur_micros()) +
           "; sponsored: " + intText(msg.sponsored_allocation_weekly_eur_micros()) +
           "; commitment: " + intText(msg.allocation_weekly_commitment_eur_micros()) +
           "; remaining: " + intText(msg.allocation_remaining_eur_micros()) + "\n");
  return tw.flush();
}

Result<void> renderNetworkUsage(const GetNetworkUsageResponse& msg, std::ostream& out) {
  // Unlike the empty-list messages, these placeholders are the command's
  // whole answer, so a failed write is reported.
  if (msg.status() == kelvo::v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE) {
    return writeLine(out, "Network usage: N/A (temporarily unavailable)");
  }
  // The status check comes first, so a temporary outage is reported as such even if a measurement
  // time is present. With an empty time the byte counts are not shown at all, since they could be
  // mistaken for measured values.
  if (msg.last_measured_time().empty()) return writeLine(out, "Network usage: N/A (no measurement available)");
  TabWriter tw(out);
  writeRow(tw, {"UPLOADED BYTES", "DOWNLOADED BYTES", "LAST MEASUREMENT", "STATUS"});
  writeRow(tw, {intText(msg.sent_bytes()), intText(msg.received_bytes()), msg.last_measured_time(),
                enumText(kelvo::v1::NetworkUsageStatus_descriptor(), msg.status())});
  return tw.flush();
}

}  // namespace

// The returned span does not own its elements. The array is static so that it is still there after
// the return; a local array would leave the span dangling.
std::span<const TableLayout> accountTables() {
  static constexpr TableLayout kLayouts[] = {
      layoutOf<GetAccountQuotaResponse, renderQuota>(),
      layoutOf<GetNetworkUsageResponse, renderNetworkUsage>(),
  };
  return kLayouts;
}

}  // namespace kelvo::output
