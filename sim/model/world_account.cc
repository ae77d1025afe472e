// The account: quota and its use, weekly budgets with their history, what the
// month costs so far, and hourly network usage per workload.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/uuid.h"
#include "sim/model/quantity.h"
#include "sim/model/world.h"

namespace kelvo::sim {
namespace {

using namespace std::chrono;

// The ceilings of one account tier. cpu, memory and disk are quantity strings because quota()
// sends them out as written and also parses them to work out what remains. discount_bps is in
// basis points, so 5000 means 50 percent.
struct Limits {
  const char* tier;
  int64_t bots, addons, retention_days;
  const char* cpu;
  const char* memory;
  const char* disk;
  int64_t discount_bps;
};

constexpr Limits kStandard{"standard", 3, 5, 14, "4", "16Gi", "100Gi", 0};
constexpr Limits kStaff{"staff", 10, 20, 30, "16", "64Gi", "500Gi", 5000};

// Admins get the staff tier, everyone else the standard one. Both are constants with static
// storage, so the returned reference stays valid.
const Limits& limitsFor(const User& u) { return u.is_admin ? kStaff : kStandard; }

// Midnight UTC on the first of t's month: 2026-03-17 15:20 gives 2026-03-01 00:00.
TimePoint monthStart(TimePoint t) {
  year_month_day ymd{floor<days>(t)};
  return sys_days{ymd.year() / ymd.month() / 1};
}

TimePoint nextMonthStart(TimePoint t) {
  year_month_day ymd{floor<days>(t)};
  // The month is added to year and month before a day is attached. The year carries over (December
  // 2026 gives January 2027), and a date such as 31 January never turns into a 31 February.
  return sys_days{(ymd.year() / ymd.month() + months(1)) / 1};
}

// A missing or malformed time yields the fallback instead of an error, so costBetween() can price
// a purchase whose effective time does not parse.
TimePoint parseOr(const std::string& s, TimePoint fallback) {
  auto t = parseRfc3339(s);
  return t ? *t : fallback;
}

// Micro-euros a workload has cost between `from` and `to`.
double costBetween(const WorkloadHistory& w, TimePoint from, TimePoint to) {
  // A deleted workload stops costing at its deletion, even when the window runs on.
  TimePoint end = w.deleted_at ? std::min(*w.deleted_at, to) : to;
  const auto& ps = w.allocation.purchases();
  double total = 0;
  for (int i = 0; i < ps.size(); ++i) {
    TimePoint a = parseOr(ps[i].effective_at(), w.created_at);
    // A purchase holds until the next one takes effect, and the last one runs to the end. This
    // relies on the purchases being stored in time order.
    TimePoint b = i + 1 < ps.size() ? parseOr(ps[i + 1].effective_at(), end) : end;
    a = std::max(a, from);
    b = std::min(b, end);
    // A purchase that lies outside the window leaves an empty or reversed span here; without the
    // skip it would subtract cost.
    if (b <= a) continue;
    double hours = duration<double, std::ratio<3600>>(b - a).count();
    int64_t weekly = ps[i].cpu_weekly_eur_micros() + ps[i].ram_weekly_eur_micros() + ps[i].disk_weekly_eur_micros();
    // A week has 168 hours: 1,680,000 micro-euros a week held for 24 hours adds 240,000.
    total += weekly / 168.0 * hours;
  }
  return total;
}

// FNV-1a: a stable pseudo-random figure per workload and hour.
uint64_t mix(const std::string& s, int64_t n) {
  uint64_t h = 1469598103934665603ULL;
  auto feed = [&](unsigned char c) {
    h ^= c;
    // The product wraps modulo 2^64, which is well defined for unsigned integers and part of how
    // FNV works.
    h *= 1099511628211ULL;
  };
  for (unsigned char c : s) feed(c);
  // The number goes in as eight bytes, lowest first, taken by shifts, so the result does not
  // depend on the host's byte order.
  for (int i = 0; i < 8; ++i) feed(static_cast<unsigned char>(n >> (8 * i)));
  return h;
}

}  // namespace

// Works from the workload histories rather than the bot and addon lists: live entries give usage
// and commitment, while ended ones still count towards the month's cost and the week's traffic.
// updateBudget() builds its answer on this, and listBackups() takes the retention from it.
kelvo::v1::GetAccountQuotaResponse World::quota(const User& u) {
  settle();
  Tenant& t = tenant(u);
  const Limits& lim = limitsFor(u);
  TimePoint now = clock_.now();
  kelvo::v1::GetAccountQuotaResponse r;
  r.set_tier(lim.tier);
  r.set_policy_revision("2026-10");
  r.set_max_bots(lim.bots);
  r.set_max_addons(lim.addons);
  r.set_max_retention_days(lim.retention_days);
  r.set_max_cpu(lim.cpu);
  r.set_max_memory(lim.memory);
  r.set_max_disk(lim.disk);

  int64_t bots = 0, addons = 0, cpu = 0, mem = 0, disk = 0, weekly = 0;
  double hourly = 0;
  for (const auto& w : t.workloads) {
    // Ended workloads stay in the list for cost and traffic, but they no longer occupy quota or
    // budget.
    if (w.deleted_at) continue;
    (w.allocation.workload_kind() == "bot" ? bots : addons)++;
    cpu += w.allocation.cpu_millicores();
    mem += w.allocation.ram_bytes();
    disk += w.allocation.disk_bytes();
    weekly += w.allocation.weekly_eur_micros();
    // Kept as a double, since dividing each weekly price by 168 in integers would lose a fraction
    // per workload.
    hourly += w.allocation.weekly_eur_micros() / 168.0;
  }
  auto* used = r.mutable_used();
  used->set_bots(bots);
  used->set_addons(addons);
  used->set_cpu(formatCpu(cpu));
  used->set_memory(formatBytes(mem));
  used->set_disk(formatBytes(disk));
  auto* rem = r.mutable_remaining();
  // Use can exceed the tier, for example through seedBots(), which works outside the quota; the
  // remainder then reads 0 rather than a negative number.
  rem->set_bots(std::max<int64_t>(0, lim.bots - bots));
  rem->set_addons(std::max<int64_t>(0, lim.addons - addons));
  // The parse results are dereferenced unchecked, so the strings in the tier constants must be
  // valid quantities. With a limit of "4" and 1500 millicores in use, 2500 remain.
  rem->set_cpu(formatCpu(std::max<int64_t>(0, *parseCpu(lim.cpu) - cpu)));
  rem->set_memory(formatBytes(std::max<int64_t>(0, *parseBytes(lim.memory) - mem)));
  rem->set_disk(formatBytes(std::max<int64_t>(0, *parseBytes(lim.disk) - disk)));

  const Account& acc = t.account;
  r.set_allocation_weekly_budget_eur_micros(acc.allocation_budget);
  r.set_network_weekly_budget_eur_micros(acc.network_budget);
  r.set_allocation_weekly_commitment_eur_micros(weekly);
  // Not clamped, unlike the quota figures above: it goes negative when the commitment exceeds
  // budget plus sponsorship.
  r.set_allocation_remaining_eur_micros(acc.allocation_budget + acc.sponsored_allocation - weekly);
  r.set_cpu_discount_basis_points(lim.discount_bps);
  r.set_ram_discount_basis_points(lim.discount_bps);
  r.set_disk_discount_basis_points(lim.discount_bps);
  r.set_network_discount_basis_points(lim.discount_bps);
  // Multiplying before dividing keeps the integer result exact: a budget of 5,000,000 buys 250 GB,
  // and the free 10 GB make it 260 GB. The weekly maximum that updateBudget() enforces keeps the
  // product, at most 10^17, within 64 bits.
  int64_t refill = acc.network_budget * 1'000'000'000 / kNetworkPerGb + kFreeNetworkBytesPerWeek;
  r.set_network_refill_bytes_per_week(refill);
  r.set_network_bucket_capacity_bytes(2 * refill);
  r.set_network_initial_balance_bytes(kFreeNetworkBytesPerWeek);
  r.set_pricing_revision("2026-10-01");
  r.set_budget_revision(acc.budget_revision);

  // The credit balance: the bucket less what the last week used.
  int64_t week_bytes = 0;
  int64_t hour_now = duration_cast<hours>(now.time_since_epoch()).count();
  for (const auto& w : t.workloads) {
    // Covers the 168 complete hours before the current one, which is left out because it is still
    // running.
    for (int64_t h = hour_now - 168; h < hour_now; ++h) {
      TimePoint hs{hours(h)};
      // Skips hours that ended before the workload existed or began after it was gone. An hour it
      // lived through only partly counts in full here, whereas networkUsage() scales it.
      if (hs + hours(1) <= w.created_at || (w.deleted_at && hs >= *w.deleted_at)) continue;
      uint64_t x = mix(w.allocation.workload_uid(), h);
      // Received and sent bytes come from the same hash and the same moduli as in networkUsage(),
      // so both report equal traffic for a full hour.
      week_bytes += static_cast<int64_t>(x % 200'000'000) + static_cast<int64_t>((x >> 32) % 60'000'000);
    }
  }
  int64_t balance = std::max<int64_t>(0, 2 * refill - week_bytes);
  r.set_network_credit_balance_bytes(balance);
  // Rounds down to a five-minute mark, so 10:43:27 becomes 10:40:00.
  TimePoint updated = floor<minutes>(now) - minutes(floor<minutes>(now).time_since_epoch().count() % 5);
  r.set_network_credit_updated_at(rfc3339(updated));
  for (const auto& e : acc.events) *r.add_budget_events() = e;

  // The month: daily points, measured up to today and projected after.
  TimePoint ms = monthStart(now), me = nextMonthStart(now);
  // Recomputes the cost from the start of the month up to a given time, deleted workloads
  // included.
  auto accrued = [&](TimePoint at) {
    double sum = 0;
    for (const auto& w : t.workloads) sum += costBetween(w, ms, at);
    return sum;
  };
  double so_far = accrued(now);
  double hours_left = duration<double, std::ratio<3600>>(me - now).count();
  // The end is inclusive: a 30-day month gives 31 points, the last one at the start of the next
  // month and equal to the projected month end.
  for (TimePoint d = ms; d <= me; d += days(1)) {
    auto* p = r.add_payment_projection();
    p->set_timestamp(rfc3339(d));
    bool future = d > now;
    // Future points extend the cost so far at the current hourly rate. With 1,000,000 accrued and
    // 10,000 an hour, a point 12 hours ahead reads 1,120,000.
    double v = future ? so_far + hourly * duration<double, std::ratio<3600>>(d - now).count() : accrued(d);
    p->set_eur_micros(static_cast<int64_t>(v));
    p->set_projected(future);
  }
  r.set_projected_month_end_eur_micros(static_cast<int64_t>(so_far + hourly * hours_left));
  r.set_accrued_month_to_date_eur_micros(static_cast<int64_t>(so_far));
  r.set_free_network_bytes_per_week(kFreeNetworkBytesPerWeek);
  r.set_max_network_purchase_weekly_eur_micros(kMaxNetworkPurchaseWeekly);
  for (const auto& w : t.workloads) *r.add_workloads() = w.allocation;
  r.set_cpu_per_vcpu_hour_eur_micros(kCpuPerVcpuHour);
  r.set_ram_per_gib_hour_eur_micros(kRamPerGibHour);
  r.set_disk_per_gib_hour_eur_micros(kDiskPerGibHour);
  r.set_network_per_gb_eur_micros(kNetworkPerGb);
  r.set_sponsored_allocation_weekly_eur_micros(acc.sponsored_allocation);

  auto* np = r.mutable_network_policy();
  // Low means under a fifth of a week's refill: with 260 GB a week, the warning starts below 52
  // GB.
  bool low = balance < refill / 5;
  np->set_stage(low ? kelvo::v1::NETWORK_POLICY_STAGE_WARNING : kelvo::v1::NETWORK_POLICY_STAGE_HEALTHY);
  np->set_target_bits_per_second(low ? 10'000'000 : 100'000'000);
  np->set_warning(low);
  np->set_measured_at(rfc3339(updated));
  np->set_revision(fmt::format("np-{}", acc.budget_revision));
  np->set_enabled(true);
  np->set_stage_changed_at(rfc3339(ms));
  np->set_workload_rates_available(true);
  for (const auto& w : t.workloads) {
    if (w.deleted_at) continue;
    auto* rate = np->add_workload_rates();
    rate->set_workload_uid(w.allocation.workload_uid());
    rate->set_namespace_(w.allocation.namespace_());
    for (const auto& b : t.bots)
      if (b.bot.meta().uid() == w.allocation.workload_uid()) rate->set_display_name(b.bot.meta().display_name());
    for (const auto& a : t.addons)
      if (a.addon.meta().uid() == w.allocation.workload_uid()) rate->set_display_name(a.addon.meta().display_name());
    // Hashing the current hour keeps the rates steady within the hour and changes them at the
    // next.
    uint64_t x = mix(w.allocation.workload_uid(), hour_now);
    // The pod keeps its name for the workload's life: derived from the workload alone.
    rate->set_pod_uid(fmt::format("{:08x}-pod", mix(w.allocation.workload_uid(), 0) >> 32));
    rate->set_ingress_bits_per_second(static_cast<int64_t>(x % 4'000'000));
    rate->set_egress_bits_per_second(static_cast<int64_t>((x >> 24) % 1'500'000));
    rate->set_policy_owned(true);
    rate->set_observed_at(rfc3339(updated));
    rate->set_rate_known(true);
  }
  return r;
}

// Every check, and the draw of the operation id, comes before the first write, so a refused
// request leaves the account as it was.
Result<kelvo::v1::GetAccountQuotaResponse> World::updateBudget(const User& u,
                                                               const kelvo::v1::UpdateAccountBudgetRequest& req) {
  settle();
  Tenant& t = tenant(u);
  int64_t alloc = req.allocation_weekly_budget_eur_micros();
  int64_t net = req.network_weekly_budget_eur_micros();
  if (alloc < 0 || net < 0)
    return fail(Error::connect(Code::InvalidArgument, "weekly budgets cannot be negative"));
  if (net > kMaxNetworkPurchaseWeekly)
    return fail(Error::connect(Code::InvalidArgument,
                               fmt::format("traffic-credit purchase of {:.2f} EUR exceeds the weekly maximum of {:.2f} EUR",
                                           net / 1e6, kMaxNetworkPurchaseWeekly / 1e6)));
  int64_t commitment = 0;
  for (const auto& w : t.workloads)
    if (!w.deleted_at) commitment += w.allocation.weekly_eur_micros();
  // Sponsorship counts towards covering the commitment, and an exact match passes: with no
  // sponsorship and 8,000,000 committed, a budget of 8,000,000 is accepted and 7,999,999 refused.
  if (alloc + t.account.sponsored_allocation < commitment)
    return fail(Error::connect(
        Code::FailedPrecondition,
        fmt::format("allocation limit of {:.2f} EUR is below the current weekly commitment of {:.2f} EUR; "
                    "reduce or delete workloads first",
                    alloc / 1e6, commitment / 1e6)));
  TRY(std::string operation_id, newUUIDv4());
  Account& acc = t.account;
  TimePoint now = clock_.now();
  // Sending the current values again adds no history entry and no revision, yet the caller still
  // gets a receipt.
  if (alloc != acc.allocation_budget || net != acc.network_budget) {
    kelvo::v1::AccountBudgetEvent e;
    e.set_changed_at(rfc3339(now));
    e.set_changed_by(u.email);
    e.set_previous_allocation_weekly_limit_eur_micros(acc.allocation_budget);
    e.set_new_allocation_weekly_limit_eur_micros(alloc);
    e.set_previous_network_weekly_purchase_eur_micros(acc.network_budget);
    e.set_new_network_weekly_purchase_eur_micros(net);
    // This request cannot change the sponsorship, so the event carries the same figure as previous
    // and new.
    e.set_previous_sponsored_allocation_weekly_eur_micros(acc.sponsored_allocation);
    e.set_new_sponsored_allocation_weekly_eur_micros(acc.sponsored_allocation);
    acc.events.push_back(std::move(e));
    acc.allocation_budget = alloc;
    acc.network_budget = net;
    ++acc.budget_revision;
    bump();
  }
  // Taken after the change, so the response shows the new budget, revision and event.
  auto r = quota(u);
  auto* receipt = r.mutable_operation_receipt();
  receipt->set_operation_id(operation_id);
  receipt->set_budget_revision(acc.budget_revision);
  receipt->set_recorded_at(rfc3339(now));
  receipt->set_allocation_weekly_budget_eur_micros(acc.allocation_budget);
  receipt->set_network_weekly_budget_eur_micros(acc.network_budget);
  receipt->set_cpu_discount_basis_points(r.cpu_discount_basis_points());
  receipt->set_ram_discount_basis_points(r.ram_discount_basis_points());
  receipt->set_disk_discount_basis_points(r.disk_discount_basis_points());
  receipt->set_network_discount_basis_points(r.network_discount_basis_points());
  receipt->set_sponsored_network_bytes_per_week(kFreeNetworkBytesPerWeek);
  receipt->set_sponsored_allocation_weekly_eur_micros(acc.sponsored_allocation);
  return r;
}

// Nothing is stored for traffic: each figure is derived from workload and hour, so repeated
// queries over past hours agree.
Result<kelvo::v1::GetNetworkUsageResponse> World::networkUsage(const User& u, const std::string& start,
                                                               const std::string& end) {
  settle();
  kelvo::v1::GetNetworkUsageResponse r;
  r.set_measurement_boundary("Pod traffic");
  // Tested before the times are parsed, so even a malformed interval gets this status, as a normal
  // response rather than an error.
  if (usage_unavailable_) {
    r.set_status(kelvo::v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE);
    return r;
  }
  TimePoint now = clock_.now();
  TimePoint to = now, from;
  if (!end.empty()) {
    auto t = parseRfc3339(end);
    if (!t) return fail(Error::connect(Code::InvalidArgument, "end_time " + goQuote(end) + " is not an RFC 3339 time"));
    to = *t;
  }
  if (!start.empty()) {
    auto t = parseRfc3339(start);
    if (!t)
      return fail(Error::connect(Code::InvalidArgument, "start_time " + goQuote(start) + " is not an RFC 3339 time"));
    from = *t;
  } else {
    // The default start follows the requested end, not the clock: an end of 10 March gives 1
    // March. An end exactly at a month's start leaves an empty interval, which is refused below.
    from = monthStart(to);
  }
  // Whole UTC hours that intersect the interval.
  TimePoint h0 = floor<hours>(from);
  // From 10:20 to 12:05 the hours starting at 10:00, 11:00 and 12:00 are reported.
  TimePoint h1 = ceil<hours>(to);
  // Uses the unrounded times, so a full 31-day month passes even though rounding can widen the
  // hours covered.
  if (to <= from || to - from > hours(24 * 31))
    return fail(Error::connect(Code::InvalidArgument, "end_time must be after start_time and within 31 days"));

  Tenant& t = tenant(u);
  int64_t recv = 0, sent = 0;
  TimePoint last{};
  // The second condition stops at the clock's now when the requested end lies in the future.
  for (TimePoint h = h0; h < h1 && h <= now; h += hours(1)) {
    for (const auto& w : t.workloads) {
      if (h + hours(1) <= w.created_at || (w.deleted_at && h >= *w.deleted_at)) continue;
      // Measurement ends at the earliest of the hour's end, now and the deletion.
      TimePoint measured = std::min(h + hours(1), now);
      if (w.deleted_at) measured = std::min(measured, *w.deleted_at);
      // The part of the hour the workload was measured: created at 10:15 and read at 10:45 gives
      // 0.5, which halves both byte counts.
      double share = duration<double>(measured - std::max(h, w.created_at)).count() / 3600.0;
      if (share <= 0) continue;
      uint64_t x = mix(w.allocation.workload_uid(), duration_cast<hours>(h.time_since_epoch()).count());
      auto* p = r.add_periods();
      p->set_workload_uid(w.allocation.workload_uid());
      p->set_period_start(rfc3339(h));
      p->set_period_end(rfc3339(h + hours(1)));
      p->set_received_bytes(static_cast<int64_t>((x % 200'000'000) * share));
      p->set_sent_bytes(static_cast<int64_t>(((x >> 32) % 60'000'000) * share));
      p->set_last_measured_time(rfc3339(measured));
      // Adds the already truncated figures, so the totals equal the sum of the listed periods.
      recv += p->received_bytes();
      sent += p->sent_bytes();
      last = std::max(last, measured);
    }
  }
  r.set_received_bytes(recv);
  r.set_sent_bytes(sent);
  // Without any period the time stays at its initial value and the field is left unset.
  if (last != TimePoint{}) r.set_last_measured_time(rfc3339(last));
  // An interval that ends exactly at the start of this month is still historical.
  r.set_status(h1 > monthStart(now) ? kelvo::v1::NETWORK_USAGE_STATUS_CURRENT
                                    : kelvo::v1::NETWORK_USAGE_STATUS_HISTORICAL);
  return r;
}

}  // namespace kelvo::sim
