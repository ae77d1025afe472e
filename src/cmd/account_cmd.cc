/*
 * Builds the account command from a table of rows, each naming its service call and the hooks
 * around it. budgetFromEUR and fillUsageRange run before the call and write flag values into the
 * request, while printWorkload picks from the answer what to print. The hooks get flags,
 * arguments, request and output through the RowCall they are handed. quota and workloads make the
 * same call and differ in how the answer is shown.
 */
#include "cmd/account_cmd.h"

#include <chrono>
#include <memory>
#include <utility>

#include "cmd/command_row.h"
#include "cmd/network_usage_range.h"
#include "core/quote.h"
#include "core/time.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// The network usage call gets its own short budget: the accounting service
// may be slow, and a late answer is shown as "temporarily unavailable".
constexpr auto kNetworkUsageTimeout = std::chrono::seconds(5);

// What is printed when the accounting service is briefly out: an explicit
// status, not a failure, so scripts can tell "no data now" from "broken".
v1::GetNetworkUsageResponse temporarilyUnavailable() {
  // No answer came to copy from, so the boundary text is set by hand. The other fields keep their
  // defaults, and the status is what tells them apart from measured values.
  v1::GetNetworkUsageResponse resp;
  resp.set_status(v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE);
  resp.set_measurement_boundary("Pod traffic");
  return resp;
}

// The cast is not checked at run time: it holds because the workloads row calls GetAccountQuota,
// so the two must change together. The selected workload points into resp and is printed while
// resp is still alive.
Result<void> printWorkload(RowCall& call, const Message& resp) {
  const auto& quota = static_cast<const v1::GetAccountQuotaResponse&>(resp);
  if (call.inv.args.empty()) return call.print(call.inv.out, quota);
  TRY(const v1::AccountWorkloadAllocation* workload, selectWorkload(quota, call.inv.args[0]));
  return call.print(call.inv.out, *workload);
}

Result<void> budgetFromEUR(RowCall& call) {
  double allocation = call.flags.f64("allocation-weekly-eur");
  double traffic = call.flags.f64("traffic-weekly-eur");
  if (allocation < 0 || traffic < 0) return fail("weekly EUR values cannot be negative");
  // NaN passes the check above, and infinities or amounts beyond 2^63
  // micro-euros have no 64-bit value to send.
  if (!eurFitsMicros(allocation) || !eurFitsMicros(traffic))
    return fail("weekly EUR values must be finite and below 9223372036854.775808");
  auto& req = call.req<v1::UpdateAccountBudgetRequest>();
  req.set_allocation_weekly_budget_eur_micros(eurToMicros(allocation));
  req.set_network_weekly_budget_eur_micros(eurToMicros(traffic));
  return {};
}

Result<void> fillUsageRange(RowCall& call) {
  // A flag that is not given arrives as an empty string, and the current time is passed along for
  // the defaults. Both ends are then sent, so the request names an explicit range even when the
  // user gave none.
  TRY(NetworkUsageRange range, networkUsageRange(call.flags.str("start"), call.flags.str("end"), Time::now()));
  auto& req = call.req<v1::GetNetworkUsageRequest>();
  req.set_start_time(range.start.formatRFC3339Nano());
  req.set_end_time(range.end.formatRFC3339Nano());
  return {};
}

}  // namespace

// The pointer returned refers into quota, so quota must outlive it and stay unchanged. UIDs are
// tried over the whole list first: a workload whose UID is x wins over an earlier one whose
// namespace is x.
Result<const v1::AccountWorkloadAllocation*> selectWorkload(const v1::GetAccountQuotaResponse& quota,
                                                            const std::string& x) {
  for (const auto& w : quota.workloads()) {
    if (w.workload_uid() == x) return &w;
  }
  const v1::AccountWorkloadAllocation* found = nullptr;
  for (const auto& w : quota.workloads()) {
    if (w.namespace_() != x) continue;
    // The loop does not stop at the first match, because a second workload in the same namespace
    // makes the choice ambiguous and must end in an error.
    if (found != nullptr) {
      return fail("namespace " + goQuote(x) + " has multiple workload histories; select a workload UID");
    }
    found = &w;
  }
  if (found == nullptr) return fail("workload namespace or UID " + goQuote(x) + " not found");
  return found;
}

bool eurFitsMicros(double eur) {
  const double micros = eur * 1'000'000.0;
  // The upper bound is strict because 2^63 is one above the largest 64-bit signed value.
  // Infinities fail one of the comparisons, and so does 1e13 euros: its 1e19 micro-euros exceed
  // 2^63, about 9.22e18.
  return micros > -0x1p63 && micros < 0x1p63;  // false for NaN as well
}

// Casting a double whose value does not fit the integer type is undefined behaviour, which is why
// eurFitsMicros has to come first. 1.5 gives 1500000; 0.0000019 gives about 1.9 and is cut to 1.
std::int64_t eurToMicros(double eur) { return static_cast<std::int64_t>(eur * 1'000'000.0); }

cli::Command newAccountCmd(const CommandEnv& env) {
  cli::Command account{.use = "account", .short_ = "Read account quota and measured Pod traffic"};
  // set-limits marks both amounts as required because budgetFromEUR writes both fields: with an
  // optional flag, leaving it out would send its default of 0 as the new limit.
  addRows(account, env, {
      {.use = "quota",
       .short_ = "Show the authenticated account's quota",
       .args = cli::Args::none(),
       .procedure = procedure<&v1::KelvoServiceClient::GetAccountQuota>()},
      {.use = "workloads [namespace-or-uid]",
       .short_ = "Show workload allocations and purchase history",
       .args = cli::Args::max(1),
       .procedure = procedure<&v1::KelvoServiceClient::GetAccountQuota>(),
       .positional = {""},  // the workload the answer is searched for, when given
       .respond = printWorkload},
      {.use = "set-limits",
       .short_ = "Change the weekly allocation limit and traffic-credit purchase",
       .long_ = "Change the weekly allocation limit (CPU, RAM and disk spend) and the weekly traffic-credit\n"
                "purchase of the account. Amounts are in euros.\n"
                "\n"
                "Changing the limits requires the optional OAuth permission \"purchase_limits\". The login\n"
                "requests it, but the consent screen leaves it unchecked by default: tick it when you sign in.",
       .args = cli::Args::none(),
       .procedure = procedure<&v1::KelvoServiceClient::UpdateAccountBudget>(),
       .flags = {flagFloat64("allocation-weekly-eur", 0, "maximum weekly CPU, RAM, and disk spend").required(),
                 flagFloat64("traffic-weekly-eur", 0, "weekly traffic-credit purchase").required()},
       .before = budgetFromEUR,
       .idempotencyKeyField = "idempotency_key"},
      {.use = "network-usage",
       .short_ = "Show current measured Pod traffic and freshness",
       .long_ = "Show the measured network traffic of the account's pods and how fresh the figures are.\n"
                "\n"
                "The figures come from the platform's accounting, with stored history for earlier months.\n"
                "A temporary accounting outage is reported as an explicit temporarily-unavailable status\n"
                "rather than an error. The default range is the current UTC month up to now. The service\n"
                "answers with the complete UTC hour buckets that intersect the requested interval. The\n"
                "figures include internal traffic and sidecar containers; intervals without measurements\n"
                "are left out, and an empty freshness time means that nothing was measured, not that zero\n"
                "was measured.",
       .example = "  kelvo account network-usage\n"
                  "  kelvo account network-usage --start 2026-12-01T10:00:00Z --end 2026-12-01T11:00:00Z",
       .args = cli::Args::none(),
       .procedure = procedure<&v1::KelvoServiceClient::GetNetworkUsage>(),
       .flags = {flagString("start", "", "RFC3339 start, rounded down to a UTC hour (default: UTC month start)"),
                 flagString("end", "", "exclusive RFC3339 end, rounded up if not hour-aligned (default: now)")},
       .before = fillUsageRange,
       .timeout = kNetworkUsageTimeout,
       .onCallError = [](RowCall& call, const Error& e) -> Result<void> {
         // Running past kNetworkUsageTimeout counts as an outage as well, hence the two codes. The
         // result is then that of the printing, so the command can succeed without figures; an
         // error with another code is returned as a failure.
         if (e.code() == Code::Unavailable || e.code() == Code::DeadlineExceeded)
           return call.print(call.inv.out, temporarilyUnavailable());
         return std::unexpected(e);
       }}});
  return account;
}

}  // namespace kelvo::cmd
