#include "cmd/account_cmd.h"

#include <chrono>
#include <memory>
#include <utility>

#include "cmd/network_usage_range.h"
#include "core/quote.h"
#include "core/time.h"
#include "core/uuid.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// The network usage call gets its own short budget: the accounting service
// may be slow, and a late answer is shown as "temporarily unavailable".
constexpr auto kNetworkUsageTimeout = std::chrono::seconds(5);

Result<v1::GetAccountQuotaResponse> getQuota(RuntimeHandle& rt) {
  v1::GetAccountQuotaRequest req;
  req.set_version(1);
  return rt.runtime->Kelvo.GetAccountQuota(rt.ctx, req);
}

cli::Command newQuotaCmd(runtimeFactory runtime, protoPrinter print) {
  return {.use = "quota",
          .short_ = "Show the authenticated account's quota",
          .args = cli::Args::none(),
          .run = [runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
            TRY(RuntimeHandle rt, runtime(inv));
            TRY(auto resp, getQuota(rt));
            return print(resp);
          }};
}

cli::Command newWorkloadsCmd(runtimeFactory runtime, protoPrinter print) {
  return {.use = "workloads [namespace-or-uid]",
          .short_ = "Show workload allocations and purchase history",
          .args = cli::Args::max(1),
          .run = [runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
            TRY(RuntimeHandle rt, runtime(inv));
            TRY(auto resp, getQuota(rt));
            if (inv.args.empty()) return print(resp);
            TRY(const v1::AccountWorkloadAllocation* workload, selectWorkload(resp, inv.args[0]));
            return print(*workload);
          }};
}

struct setLimitsFlags {
  double allocationWeeklyEUR = 0;
  double trafficWeeklyEUR = 0;
};

cli::Command newSetLimitsCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<setLimitsFlags>();
  cli::Command c{
      .use = "set-limits",
      .short_ = "Change the weekly allocation limit and traffic-credit purchase",
      .long_ = "Change the weekly allocation limit (CPU, RAM and disk spend) and the weekly traffic-credit\n"
               "purchase of the account. Amounts are in euros.\n"
               "\n"
               "Changing the limits requires the optional OAuth permission \"purchase_limits\". The login\n"
               "requests it, but the consent screen leaves it unchecked by default: tick it when you sign in.",
      .args = cli::Args::none(),
      .run = [f, runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
        if (f->allocationWeeklyEUR < 0 || f->trafficWeeklyEUR < 0) {
          return fail("weekly EUR values cannot be negative");
        }
        TRY(RuntimeHandle rt, runtime(inv));
        std::string key = rt.runtime->IdempotencyKey;
        if (key.empty()) {
          TRY(key, newUUIDv4());
        }
        v1::UpdateAccountBudgetRequest req;
        req.set_allocation_weekly_budget_eur_micros(eurToMicros(f->allocationWeeklyEUR));
        req.set_network_weekly_budget_eur_micros(eurToMicros(f->trafficWeeklyEUR));
        req.set_idempotency_key(key);
        TRY(auto resp, rt.runtime->Kelvo.UpdateAccountBudget(rt.ctx, req));
        return print(resp);
      }};
  c.state = f;
  c.flags.float64Var(&f->allocationWeeklyEUR, "allocation-weekly-eur", 0, "maximum weekly CPU, RAM, and disk spend")
      .required = true;
  c.flags.float64Var(&f->trafficWeeklyEUR, "traffic-weekly-eur", 0, "weekly traffic-credit purchase").required = true;
  return c;
}

struct networkUsageFlags {
  std::string start;
  std::string end;
};

// What is printed when the accounting service is briefly out: an explicit
// status, not a failure, so scripts can tell "no data now" from "broken".
v1::GetNetworkUsageResponse temporarilyUnavailable() {
  v1::GetNetworkUsageResponse resp;
  resp.set_status(v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE);
  resp.set_measurement_boundary("Pod traffic");
  return resp;
}

cli::Command newNetworkUsageCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<networkUsageFlags>();
  cli::Command c{
      .use = "network-usage",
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
      .run = [f, runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
        TRY(NetworkUsageRange range, networkUsageRange(f->start, f->end, Time::now()));
        TRY(RuntimeHandle rt, runtime(inv));
        Context ctx = rt.ctx.withTimeout(kNetworkUsageTimeout);
        v1::GetNetworkUsageRequest req;
        req.set_start_time(range.start.formatRFC3339Nano());
        req.set_end_time(range.end.formatRFC3339Nano());
        auto resp = rt.runtime->Kelvo.GetNetworkUsage(ctx, req);
        if (!resp) {
          auto code = resp.error().code();
          if (code == Code::Unavailable || code == Code::DeadlineExceeded) return print(temporarilyUnavailable());
          return std::unexpected(resp.error());
        }
        return print(*resp);
      }};
  c.state = f;
  c.flags.stringVar(&f->start, "start", "", "RFC3339 start, rounded down to a UTC hour (default: UTC month start)");
  c.flags.stringVar(&f->end, "end", "", "exclusive RFC3339 end, rounded up if not hour-aligned (default: now)");
  return c;
}

}  // namespace

Result<const v1::AccountWorkloadAllocation*> selectWorkload(const v1::GetAccountQuotaResponse& quota,
                                                            const std::string& x) {
  for (const auto& w : quota.workloads()) {
    if (w.workload_uid() == x) return &w;
  }
  const v1::AccountWorkloadAllocation* found = nullptr;
  for (const auto& w : quota.workloads()) {
    if (w.namespace_() != x) continue;
    if (found != nullptr) {
      return fail("namespace " + goQuote(x) + " has multiple workload histories; select a workload UID");
    }
    found = &w;
  }
  if (found == nullptr) return fail("workload namespace or UID " + goQuote(x) + " not found");
  return found;
}

std::int64_t eurToMicros(double eur) { return static_cast<std::int64_t>(eur * 1'000'000.0); }

cli::Command newAccountCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command account{.use = "account", .short_ = "Read account quota and measured Pod traffic"};
  account.add(newQuotaCmd(runtime, print));
  account.add(newWorkloadsCmd(runtime, print));
  account.add(newSetLimitsCmd(runtime, print));
  account.add(newNetworkUsageCmd(std::move(runtime), std::move(print)));
  return account;
}

}  // namespace kelvo::cmd
