/*
 * Holds the simulated platform's state for each user (bots, addons, backups and the record of paid
 * allocations) and moves it forward in time. A pending change is a transition with an end time,
 * and settle() finishes whatever the clock has passed. checkAllocation tests a request against
 * quota and budget, recordWorkload and recordPurchase write it down, and endWorkload closes it.
 * toJson and loadJson carry the state through JSON; loading first builds users, catalogue and
 * tenants in local objects.
 */
#include "sim/model/world.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/quote.h"
#include "sim/model/proto_json.h"
#include "sim/model/quantity.h"
#include "sim/model/random_text.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;

// Times are saved as whole milliseconds, so a finer part is lost over a save and load.
int64_t millis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
TimePoint fromMillis(int64_t ms) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(ms)));
}

// These names go into the saved state and transitionFrom reads them back, so the two functions
// must change together.
const char* transitionName(Transition t) {
  switch (t) {
    case Transition::None: return "none";
    case Transition::Provisioning: return "provisioning";
    case Transition::Upgrading: return "upgrading";
    case Transition::Deleting: return "deleting";
  }
  return "none";
}

Transition transitionFrom(const std::string& s) {
  if (s == "provisioning") return Transition::Provisioning;
  if (s == "upgrading") return Transition::Upgrading;
  if (s == "deleting") return Transition::Deleting;
  // An unknown name loads as a record with nothing pending, which settle() then leaves alone.
  return Transition::None;
}

}  // namespace

// Makes a lower-case name in which a run of other characters becomes one dash, with none at either
// end: " My Bot!! 2" gives "my-bot-2". Text without a letter or digit gives an empty string, which
// the caller must handle.
std::string slugify(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    // Each turn adds at most one character, so the name stops at exactly 40.
    if (out.size() >= 40) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A leading digit gets a "w-" prefix, so "2nd bot" becomes "w-2nd-bot". Keeping 38 characters
  // holds the total to 40.
  if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0]))) out = "w-" + out.substr(0, 38);
  return out;
}

int64_t weeklyPrice(int64_t millicores, int64_t ram_bytes, int64_t disk_bytes) {
  constexpr double kGib = 1024.0 * 1024 * 1024;
  // Dividing by 1000.0 keeps the fraction, so 250 millicores count as 0.25 vCPU.
  double hourly = millicores / 1000.0 * kCpuPerVcpuHour + ram_bytes / kGib * kRamPerGibHour +
                  disk_bytes / kGib * kDiskPerGibHour;
  // The rates are per hour and a week has 24 * 7 = 168 hours. The sum is cut toward zero to whole
  // micro-euros.
  return static_cast<int64_t>(hourly * 168);
}

World::World(const SimClock& clock, WorldOptions opts)
    : clock_(clock), opts_(opts), users_(UserDirectory::seeded()), catalog_(Catalog::seeded()) {}

// The first call for a user creates an empty tenant. The reference survives the adding of other
// tenants, but not reset() or loadJson().
Tenant& World::tenant(const User& u) { return tenants_[u.id]; }

// Bots and addons of all tenants share one pool of names. A bot being deleted keeps its namespace
// until settle() erases it.
bool World::namespaceTaken(const std::string& ns) const {
  for (const auto& [id, t] : tenants_) {
    for (const auto& b : t.bots)
      if (b.bot.meta().namespace_() == ns) return true;
    for (const auto& a : t.addons)
      if (a.addon.meta().namespace_() == ns) return true;
  }
  return false;
}

std::string World::uniqueName(const std::string& base) const {
  for (;;) {
    // Five characters out of 36 allow about 60 million suffixes for each base, so a second turn is
    // rare. The name is not reserved: it counts as taken only once a bot or addon that carries it
    // is stored.
    std::string name = base + "-" + randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", 5);
    if (!namespaceTaken(name)) return name;
  }
}

// An empty `replacing_uid` means a new workload. Otherwise the request is a resize, and the named
// workload's present use is left out of the sums.
Result<void> World::checkAllocation(const User& u, Tenant& t, const kelvo::v1::WorkloadAllocation& a, bool is_bot,
                                    const std::string& replacing_uid) {
  auto cpu = parseCpu(a.cpu());
  if (!cpu) return fail(Error::connect(Code::InvalidArgument, "invalid cpu allocation " + goQuote(a.cpu())));
  auto mem = parseBytes(a.memory());
  if (!mem) return fail(Error::connect(Code::InvalidArgument, "invalid memory allocation " + goQuote(a.memory())));
  auto disk = parseBytes(a.disk());
  if (!disk) return fail(Error::connect(Code::InvalidArgument, "invalid disk allocation " + goQuote(a.disk())));

  auto q = quota(u);
  int64_t bots = 0, addons = 0, used_cpu = 0, used_mem = 0, used_disk = 0, weekly = 0;
  for (const auto& w : t.workloads) {
    // Ended workloads use no quota or budget. In a resize only the others count: with a limit of 4
    // CPU and 3 in use, 2 of them by the workload itself, the sum starts at 1 and the workload may
    // grow to 3.
    if (w.deleted_at || w.allocation.workload_uid() == replacing_uid) continue;
    (w.allocation.workload_kind() == "bot" ? bots : addons)++;
    used_cpu += w.allocation.cpu_millicores();
    used_mem += w.allocation.ram_bytes();
    used_disk += w.allocation.disk_bytes();
    weekly += w.allocation.weekly_eur_micros();
  }
  // A resize adds no bot or addon, so the counts matter only for a new one. They do not include it
  // yet, hence >=: with a maximum of 3, a request passes at 2 and is refused at 3.
  if (replacing_uid.empty()) {
    if (is_bot && bots >= q.max_bots())
      return fail(Error::connect(Code::ResourceExhausted,
                                 fmt::format("bot quota reached: {} of {} bots in use", bots, q.max_bots())));
    if (!is_bot && addons >= q.max_addons())
      return fail(Error::connect(Code::ResourceExhausted,
                                 fmt::format("addon quota reached: {} of {} addons in use", addons, q.max_addons())));
  }
  // Reaching a limit exactly is allowed. The quota's own amounts must parse, since their results
  // are dereferenced directly.
  if (used_cpu + *cpu > *parseCpu(q.max_cpu()) || used_mem + *mem > *parseBytes(q.max_memory()) ||
      used_disk + *disk > *parseBytes(q.max_disk()))
    return fail(Error::connect(Code::ResourceExhausted,
                               fmt::format("allocation exceeds the account quota of {} CPU, {} memory and {} disk",
                                           q.max_cpu(), q.max_memory(), q.max_disk())));
  int64_t price = weeklyPrice(*cpu, *mem, *disk);
  int64_t budget = t.account.allocation_budget + t.account.sponsored_allocation;
  // Amounts are micro-euros per week. With 3000000 committed and 1500000 requested against a limit
  // of 4000000, the message reads 3.00, 1.50 and 4.00 EUR.
  if (weekly + price > budget)
    return fail(Error::connect(
        Code::ResourceExhausted,
        fmt::format("weekly allocation budget exceeded: {:.2f} EUR committed, {:.2f} EUR more requested, limit {:.2f} EUR",
                    weekly / 1e6, price / 1e6, budget / 1e6)));
  return {};
}

void World::recordWorkload(const User& u, Tenant& t, const std::string& uid, const std::string& ns,
                           const std::string& kind, const kelvo::v1::WorkloadAllocation& a) {
  WorkloadHistory h;
  h.allocation.set_workload_uid(uid);
  h.allocation.set_namespace_(ns);
  h.allocation.set_workload_kind(kind);
  h.created_at = clock_.now();
  // The entry must be in the list before recordPurchase runs, which finds it by uid and fills in
  // its amounts and price.
  t.workloads.push_back(std::move(h));
  recordPurchase(u, t, uid, a);
}

void World::recordPurchase(const User& u, Tenant& t, const std::string& uid, const kelvo::v1::WorkloadAllocation& a) {
  for (auto& w : t.workloads) {
    // Only a live entry is changed; if none has this uid, nothing is recorded.
    if (w.allocation.workload_uid() != uid || w.deleted_at) continue;
    // Text that does not parse counts as 0 here; checkAllocation is the step that answers it with
    // an error.
    int64_t cpu = parseCpu(a.cpu()).value_or(0);
    int64_t ram = parseBytes(a.memory()).value_or(0);
    int64_t disk = parseBytes(a.disk()).value_or(0);
    auto& al = w.allocation;
    // The entry's current amounts are overwritten, while the purchase added below joins the
    // earlier ones, so the history of resizes is kept.
    al.set_cpu_millicores(cpu);
    al.set_ram_bytes(ram);
    al.set_disk_bytes(disk);
    al.set_weekly_eur_micros(weeklyPrice(cpu, ram, disk));
    auto* p = al.add_purchases();
    p->set_effective_at(rfc3339(clock_.now()));
    p->set_cpu_millicores(cpu);
    p->set_ram_bytes(ram);
    p->set_disk_bytes(disk);
    // Each part is priced alone, with the others at 0. As each is cut to whole micro-euros, the
    // three can add up to slightly less than the weekly total above.
    p->set_cpu_weekly_eur_micros(weeklyPrice(cpu, 0, 0));
    p->set_ram_weekly_eur_micros(weeklyPrice(0, ram, 0));
    p->set_disk_weekly_eur_micros(weeklyPrice(0, 0, disk));
    p->set_changed_by(u.email);
  }
}

// The entry stays in the history with its end time, and checkAllocation skips it from then on. One
// that has already ended keeps its first end time.
void World::endWorkload(Tenant& t, const std::string& uid, TimePoint at) {
  for (auto& w : t.workloads)
    if (w.allocation.workload_uid() == uid && !w.deleted_at) w.deleted_at = at;
}

void World::settle() {
  // One reading of the clock serves the whole pass, so all records are judged at the same moment.
  TimePoint now = clock_.now();
  for (auto& [id, t] : tenants_) {
    for (auto it = t.bots.begin(); it != t.bots.end();) {
      if (it->transition != Transition::None && now >= it->until) {
        bump();
        if (it->transition == Transition::Deleting) {
          // The end is booked at the time the deletion was due and not at `now`, so a late call
          // writes the same history as a prompt one. This must come before erase(), which destroys
          // the record that holds the uid.
          endWorkload(t, it->bot.meta().uid(), it->until);
          // erase() returns the next bot, so the loop continues without ++it, which would pass
          // over one.
          it = t.bots.erase(it);
          continue;
        }
        settleBot(*it);
      }
      ++it;
    }
    for (auto it = t.addons.begin(); it != t.addons.end();) {
      if (it->transition != Transition::None && now >= it->until) {
        bump();
        if (it->transition == Transition::Deleting) {
          // Addons follow the same order as bots: book the end, then erase.
          endWorkload(t, it->addon.meta().uid(), it->until);
          it = t.addons.erase(it);
          continue;
        }
        settleAddon(*it);
      }
      ++it;
    }
    for (auto& b : t.backups) {
      // A completed backup no longer has this phase, so a later pass skips it.
      if (b.backup.phase() != "InProgress" || now < b.completes_at) continue;
      bump();
      b.backup.set_phase("Completed");
      b.backup.set_completion_timestamp(rfc3339(b.completes_at));
      // The result is copied to the bots and addons in the backup's namespace. Deletions that were
      // due have been carried out above, so a backup may complete with no record left to update.
      for (auto& bot : t.bots) {
        if (bot.bot.meta().namespace_() != b.target_namespace) continue;
        bot.bot.set_backup_phase("Completed");
        bot.bot.set_last_backup_time(rfc3339(b.completes_at));
      }
      for (auto& a : t.addons)
        if (a.addon.meta().namespace_() == b.target_namespace) a.addon.set_last_backup_time(rfc3339(b.completes_at));
    }
  }
}

bool World::setLatestVersion(const std::string& name, const std::string& version) {
  // Transitions that are already due are finished before the catalogue changes.
  settle();
  // Charts are looked up first, so a name that is both a chart and an addon source counts as a
  // chart.
  if (Chart* c = catalog_.chart(name)) {
    c->latest_version = version;
    // Each bot carries its own copy of the latest version, which would go stale if only the
    // catalogue changed. The same holds for addons below.
    for (auto& [id, t] : tenants_)
      for (auto& b : t.bots)
        if (b.bot.chart_name() == name) b.bot.set_latest_chart_version(version);
    bump();
    return true;
  }
  if (catalog_.source(name)) {
    catalog_.addon_versions[name] = version;
    for (auto& [id, t] : tenants_)
      for (auto& a : t.addons)
        if (a.addon.source_ref() == name) a.addon.set_latest_version(version);
    bump();
    return true;
  }
  return false;
}

// The clock and the options stay as they are. References from tenant() and pointers to users must
// not be used afterwards.
void World::reset() {
  users_ = UserDirectory::seeded();
  catalog_ = Catalog::seeded();
  tenants_.clear();
  usage_unavailable_ = false;
  bump();
}

// Writes the state as it stands, without settling it: a transition past its end is saved with its
// `until` and is finished by the first settle() after loading.
json World::toJson() const {
  json charts = json::array();
  // Only the version of each chart is saved; the rest comes from Catalog::seeded() when loading.
  for (const auto& c : catalog_.charts) charts.push_back({{"name", c.name}, {"latest_version", c.latest_version}});
  json tenants = json::object();
  for (const auto& [id, t] : tenants_) {
    json bots = json::array();
    for (const auto& b : t.bots) {
      json events = json::array();
      for (const auto& e : b.events) events.push_back({{"at_ms", millis(e.at)}, {"event", protoJson(e.event)}});
      bots.push_back({{"bot", protoJson(b.bot)},
                      {"created_at_ms", millis(b.created_at)},
                      {"transition", transitionName(b.transition)},
                      {"until_ms", millis(b.until)},
                      {"events", events}});
    }
    json addons = json::array();
    for (const auto& a : t.addons) {
      json e = {{"addon", protoJson(a.addon)},
                {"created_at_ms", millis(a.created_at)},
                {"transition", transitionName(a.transition)},
                {"until_ms", millis(a.until)},
                {"idempotency_key", a.idempotency_key}};
      if (json model = addonModelJson(a.model); !model.is_null()) e["model"] = std::move(model);
      addons.push_back(std::move(e));
    }
    json backups = json::array();
    for (const auto& b : t.backups)
      backups.push_back({{"backup", protoJson(b.backup)},
                         {"target_namespace", b.target_namespace},
                         {"created_at_ms", millis(b.created_at)},
                         {"completes_at_ms", millis(b.completes_at)}});
    json workloads = json::array();
    for (const auto& w : t.workloads) {
      json e = {{"allocation", protoJson(w.allocation)}, {"created_at_ms", millis(w.created_at)}};
      // Without this key the workload loads as still live and counts against the quota.
      if (w.deleted_at) e["deleted_at_ms"] = millis(*w.deleted_at);
      workloads.push_back(std::move(e));
    }
    json events = json::array();
    for (const auto& e : t.account.events) events.push_back(protoJson(e));
    tenants[id] = {{"bots", bots},
                   {"addons", addons},
                   {"backups", backups},
                   {"workloads", workloads},
                   {"account",
                    {{"allocation_budget", t.account.allocation_budget},
                     {"network_budget", t.account.network_budget},
                     {"sponsored_allocation", t.account.sponsored_allocation},
                     {"budget_revision", t.account.budget_revision},
                     {"events", events}}}};
  }
  return {{"users", users_.toJson()},
          {"charts", charts},
          {"addon_versions", catalog_.addon_versions},
          {"tenants", tenants},
          {"network_usage_unavailable", usage_unavailable_}};
}

Result<void> World::loadJson(const json& j) {
  // Used where a converter reports failure by its return value; missing keys and wrong types throw
  // instead and are caught at the end.
  auto bad = [](const std::string& what) { return fail("state file: malformed " + what); };
  try {
    auto users = UserDirectory::fromJson(j.at("users"));
    if (!users) return bad("users");
    Catalog catalog = Catalog::seeded();
    // A saved chart that the seeded catalogue does not have is skipped, so the file still loads.
    // Addon versions are taken over whatever their name.
    for (const auto& c : j.value("charts", json::array()))
      if (Chart* ch = catalog.chart(c.at("name").get<std::string>()))
        ch->latest_version = c.at("latest_version").get<std::string>();
    // The copy needs a name of its own: items() only refers to the object, and a temporary from
    // value() would be gone while the loop runs.
    const json versions = j.value("addon_versions", json::object());
    for (const auto& [k, v] : versions.items()) catalog.addon_versions[k] = v.get<std::string>();
    std::map<std::string, Tenant> tenants;
    for (const auto& [id, tj] : j.at("tenants").items()) {
      Tenant t;
      for (const auto& bj : tj.at("bots")) {
        BotRecord b;
        if (!fromProtoJson(bj.at("bot"), &b.bot)) return bad("bot");
        b.created_at = fromMillis(bj.at("created_at_ms").get<int64_t>());
        b.transition = transitionFrom(bj.at("transition").get<std::string>());
        b.until = fromMillis(bj.at("until_ms").get<int64_t>());
        for (const auto& ej : bj.at("events")) {
          TimedEvent e;
          e.at = fromMillis(ej.at("at_ms").get<int64_t>());
          if (!fromProtoJson(ej.at("event"), &e.event)) return bad("bot event");
          b.events.push_back(std::move(e));
        }
        t.bots.push_back(std::move(b));
      }
      for (const auto& aj : tj.at("addons")) {
        AddonRecord a;
        if (!fromProtoJson(aj.at("addon"), &a.addon)) return bad("addon");
        a.created_at = fromMillis(aj.at("created_at_ms").get<int64_t>());
        a.transition = transitionFrom(aj.at("transition").get<std::string>());
        a.until = fromMillis(aj.at("until_ms").get<int64_t>());
        a.idempotency_key = aj.value("idempotency_key", "");
        // The addon must have been read by now, since its source_ref is passed along with the
        // model. toJson leaves out a null model, so a missing one is handed on as null.
        auto model = loadAddonModel(a.addon.source_ref(), aj.value("model", json()));
        if (!model) return bad("addon " + a.addon.meta().name() + ": " + model.error().text());
        a.model = std::move(*model);
        t.addons.push_back(std::move(a));
      }
      for (const auto& bj : tj.at("backups")) {
        BackupRecord b;
        if (!fromProtoJson(bj.at("backup"), &b.backup)) return bad("backup");
        b.target_namespace = bj.at("target_namespace").get<std::string>();
        b.created_at = fromMillis(bj.at("created_at_ms").get<int64_t>());
        b.completes_at = fromMillis(bj.at("completes_at_ms").get<int64_t>());
        t.backups.push_back(std::move(b));
      }
      for (const auto& wj : tj.at("workloads")) {
        WorkloadHistory w;
        if (!fromProtoJson(wj.at("allocation"), &w.allocation)) return bad("workload");
        w.created_at = fromMillis(wj.at("created_at_ms").get<int64_t>());
        if (wj.contains("deleted_at_ms")) w.deleted_at = fromMillis(wj.at("deleted_at_ms").get<int64_t>());
        t.workloads.push_back(std::move(w));
      }
      const auto& acc = tj.at("account");
      t.account.allocation_budget = acc.at("allocation_budget").get<int64_t>();
      t.account.network_budget = acc.at("network_budget").get<int64_t>();
      // May be missing and then counts as 0, while the other account fields are required.
      t.account.sponsored_allocation = acc.value("sponsored_allocation", int64_t{0});
      t.account.budget_revision = acc.at("budget_revision").get<int64_t>();
      for (const auto& ej : acc.at("events")) {
        kelvo::v1::AccountBudgetEvent e;
        if (!fromProtoJson(ej, &e)) return bad("budget event");
        t.account.events.push_back(std::move(e));
      }
      tenants[id] = std::move(t);
    }
    // Users, catalogue and tenants are replaced only after all three have been read, so an error
    // in any of them leaves the present ones in place.
    users_ = std::move(*users);
    catalog_ = std::move(catalog);
    tenants_ = std::move(tenants);
    usage_unavailable_ = j.value("network_usage_unavailable", false);
  } catch (const json::exception& e) {
    return failf("state file: {}", e.what());
  }
  bump();
  return {};
}

}  // namespace kelvo::sim
