// Bots: creation with quota and budget checks, the Pending → Running install,
// upgrades, configuration changes, deletion, and the events they leave.

#include <algorithm>
#include <set>

#include "core/quote.h"
#include "core/uuid.h"
#include "sim/model/quantity.h"
#include "sim/model/world.h"

namespace kelvo::sim {
namespace {

using kelvo::v1::Bot;
using kelvo::v1::BotEvent;

// Replaces all three health fields together, so a new phase is not left beside the reason or
// message of an earlier transition.
void setHealth(Bot& b, const char* phase, const char* reason, std::string message) {
  auto* h = b.mutable_helm_release_health();
  h->set_phase(phase);
  h->set_reason(reason);
  h->set_message(std::move(message));
}

// `at` may lie in the future: newBotRecord and upgradeBot add events ahead of time, and botEvents
// holds each one back until the clock reaches it.
void addEvent(std::vector<TimedEvent>& events, TimePoint at, const char* type, const char* reason,
              std::string message, const char* source) {
  // Repeats of the same event fold into one with a count, as the cluster does.
  for (auto& e : events) {
    // Reason and message alone decide what counts as a repeat. Two configuration updates by the
    // same user become one event with count 2, while an update by another user has a different
    // message and starts its own event.
    if (e.event.reason() == reason && e.event.message() == message) {
      e.event.set_count(e.event.count() + 1);
      e.event.set_last_time(rfc3339(at));
      // botEvents filters and sorts by `at`, not by the text times, so a repeat moves the folded
      // event to its latest occurrence.
      e.at = std::max(e.at, at);
      return;
    }
  }
  TimedEvent e;
  e.at = at;
  e.event.set_type(type);
  e.event.set_reason(reason);
  e.event.set_message(std::move(message));
  e.event.set_source(source);
  e.event.set_first_time(rfc3339(at));
  e.event.set_last_time(rfc3339(at));
  e.event.set_count(1);
  events.push_back(std::move(e));
}

// A bot as the platform makes it: installing, with the events its install
// will leave as time passes.
BotRecord newBotRecord(const User& u, const Chart& chart, const std::string& name, const std::string& display,
                       const std::string& uid, const kelvo::v1::WorkloadAllocation& alloc, TimePoint now,
                       std::chrono::milliseconds provision_time) {
  BotRecord r;
  r.created_at = now;
  r.transition = Transition::Provisioning;
  // The same moment ends the install and dates its last two events. With a provision time of zero
  // it equals `now`, and the caller settles the record straight away.
  r.until = now + provision_time;
  Bot& b = r.bot;
  b.mutable_meta()->set_name(name);
  // The namespace equals the bot's name, which is why seedBots can test new names against the
  // namespaces in use.
  b.mutable_meta()->set_namespace_(name);
  b.mutable_meta()->set_display_name(display);
  b.mutable_meta()->set_uid(uid);
  b.set_phase("Pending");
  b.set_lifecycle_state("provisioning");
  b.set_service_url("https://" + name + ".bots.kelvo.local");
  b.set_chart_name(chart.name);
  // Both versions start equal. The applied version stays unset until settleBot copies it at the
  // end of the install.
  b.set_chart_version(chart.latest_version);
  b.set_latest_chart_version(chart.latest_version);
  b.set_default_model_provider("anthropic");
  auto* port = b.add_exposed_ports();
  port->set_port(18789);
  port->set_protocol("http");
  // Shifting by 30 bits turns bytes into whole GiB, rounding down: 2Gi is 2147483648 bytes and
  // gives 2, while 1536Mi gives 1. Text that does not parse gives 0.
  b.set_memory_limit_gib(static_cast<uint32_t>(parseBytes(alloc.memory()).value_or(0) >> 30));
  b.set_configuration_state("Pending");
  b.set_configuration_message("waiting for the install to finish");
  b.set_terminal_supported(true);
  *b.mutable_allocation() = alloc;
  setHealth(b, "Progressing", "InstallInProgress", "Helm install of " + chart.latest_version + " in progress");

  std::string pod = name + "-0";
  addEvent(r.events, now, "Normal", "Created", "Bot requested by " + u.email, "kelvo-platform");
  // The events are spread over the install in thirds. With 30 seconds of provisioning they fall at
  // 0, 10, 20 and 30 seconds, so a client that polls sees them arrive one by one.
  addEvent(r.events, now + provision_time / 3, "Normal", "Scheduled",
           "Successfully assigned " + name + "/" + pod + " to node-1", "default-scheduler");
  addEvent(r.events, now + provision_time * 2 / 3, "Normal", "Pulled",
           "Container image for " + chart.name + " " + chart.latest_version + " pulled", "kubelet");
  // Started and InstallSucceeded share one time. Their order in this list decides the order shown,
  // because botEvents sorts stably.
  addEvent(r.events, r.until, "Normal", "Started", "Started container bot", "kubelet");
  addEvent(r.events, r.until, "Normal", "InstallSucceeded", "Helm install succeeded", "helm-controller");
  return r;
}

// What bots look like on a busy platform, for benchmarks of large answers:
// every field the schema gives a bot filled, maps and nested records,
// times, long texts, and characters that JSON escapes or that are not ASCII.
// The `i`th record varies a little so that no two are the same.
void enrichSeededBot(Bot& b, int i, TimePoint now, const std::string& owner) {
  // Expects a record from newBotRecord that settleBot has already finished: it copies the chart
  // version, edits the first exposed port and overwrites the health and configuration message that
  // settling wrote.
  const std::string n = std::to_string(i);
  b.mutable_meta()->set_display_name("Support bot \u2116" + n + " \u2014 \"night shift\"");
  // Backup ages run from 17 to 2896 minutes and then start over: record 2880 is 17 minutes old
  // again.
  b.set_last_backup_time(rfc3339(now - std::chrono::minutes(17 + (i % 2880))));
  b.set_backup_phase(i % 7 == 0 ? "InProgress" : "Completed");
  b.set_applied_chart_version(b.chart_version());
  const struct {
    const char* name;
    bool superuser;
    const char* status;
  } addons[] = {
      {"git-proxy", false, "Ready \u2713"},
      {"mcpproxy", true, "Degraded: upstream \"search\" timed out\tretrying"},
  };
  for (const auto& a : addons) {
    auto* as = b.add_addons();
    as->set_name(a.name);
    as->set_superuser(a.superuser);
    as->set_assignment_owner(a.superuser ? "user:" + owner : "platform");
    (*b.mutable_addon_statuses())[a.name] = a.status;
  }
  // Index 0 exists because newBotRecord adds one port to each bot; on a bot without ports this
  // access would be out of range.
  auto* port = b.mutable_exposed_ports(0);
  port->set_insecure_skip_tls_verify(i % 3 == 0);
  port->mutable_auth()->set_type("basic");
  port->mutable_auth()->mutable_basic()->set_username("ops-" + n);
  auto* fqdn = b.add_allowed_fqdns();
  fqdn->set_destination("*.githubusercontent.com");
  fqdn->set_description("raw files \u00abtools\u00bb, see <https://example.test/a?b=1&c=2>");
  auto* cidr = b.add_allowed_cidrs();
  cidr->set_destination("10." + std::to_string(i % 256) + ".0.0/16");
  cidr->set_description("cluster\\network\a");
  // The window closes 5 to 124 minutes after seeding, so it is still open when the bot is made.
  b.set_egress_open_until(rfc3339(now + std::chrono::minutes(5 + i % 120)));
  b.set_learning_mode(i % 2 == 0);
  setHealth(b, "Healthy", "UpgradeSucceeded", "Helm upgrade to " + b.chart_version() + " succeeded; \u00e9tat: pr\u00eat");
  b.set_configuration_message("applied 14 settings;\n3 were left as set");
}

Error notFound(const std::string& name) { return Error::connect(Code::NotFound, "bot " + goQuote(name) + " not found"); }

}  // namespace

// Makes two passes over the list, so a bot whose real name matches wins over an earlier one that
// merely displays that text. The unary plus turns each lambda into a plain function pointer,
// giving the loop's list a single element type. The result points into `t.bots` and must not be
// used after that vector grows or shrinks; null means no match.
BotRecord* World::findBot(Tenant& t, const std::string& name, const std::string& ns) {
  // The name may be the bot's name or, as users type it, its display name.
  for (auto* match : {+[](const Bot& b, const std::string& n) { return b.meta().name() == n; },
                      +[](const Bot& b, const std::string& n) { return b.meta().display_name() == n; }}) {
    for (auto& b : t.bots) {
      if (!match(b.bot, name)) continue;
      // An empty namespace matches any bot. A mismatch continues the search instead of ending it,
      // since several bots may share a display name in different namespaces.
      if (!ns.empty() && b.bot.meta().namespace_() != ns) continue;
      return &b;
    }
  }
  return nullptr;
}

// Finishes an install or an upgrade without looking at `until`, so the caller must know that the
// time has come. seedBots calls it directly to skip the wait.
void World::settleBot(BotRecord& r) {
  Bot& b = r.bot;
  b.set_phase("Running");
  b.set_lifecycle_state("running");
  b.set_dashboard_reachable(true);
  b.set_configuration_state("Applied");
  b.set_configuration_message("");
  if (r.transition == Transition::Upgrading) {
    // The version changes only now, so during an upgrade the bot still reports the old one. This
    // has to come before the health message and the applied version, which both read the new
    // value.
    b.set_chart_version(b.latest_chart_version());
    setHealth(b, "Ready", "UpgradeSucceeded", "Helm upgrade to " + b.chart_version() + " succeeded");
  } else {
    setHealth(b, "Ready", "InstallSucceeded", "Helm install of " + b.chart_version() + " succeeded");
  }
  b.set_applied_chart_version(b.chart_version());
  // Cleared last, because the branch above needs the transition to tell an upgrade from an
  // install.
  r.transition = Transition::None;
}

// Settles first so that the copies reflect transitions that are already due. Bots under deletion
// stay in the answer for as long as their record exists.
std::vector<Bot> World::listBots(const User& u) {
  settle();
  std::vector<Bot> out;
  for (const auto& b : tenant(u).bots) out.push_back(b.bot);
  return out;
}

// Returns a copy, so later changes to the record do not reach the caller. The name may also be a
// display name, as findBot allows.
Result<Bot> World::getBot(const User& u, const std::string& name, const std::string& ns) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "bot name is required"));
  BotRecord* b = findBot(tenant(u), name, ns);
  if (!b) return fail(notFound(name));
  return b->bot;
}

// The chart, name, allocation and UID steps can each refuse the request, and all of them come
// before the workload is recorded and the bot appended. A refusal therefore leaves no half-made
// bot behind.
Result<Bot> World::createBot(const User& u, const kelvo::v1::CreateBotRequest& req) {
  settle();
  Tenant& t = tenant(u);
  std::string chart_name = req.chart().empty() ? kDefaultChart : req.chart();
  const Chart* chart = catalog_.chart(chart_name);
  if (!chart) return fail(Error::connect(Code::NotFound, "no such chart " + goQuote(chart_name)));

  std::string display = req.name();
  // The idempotency key takes precedence over the display name, so that a repeated key leads to
  // the same bot name and the lookup below can find the earlier bot.
  std::string name = slugify(req.idempotency_key().empty() ? display : req.idempotency_key());
  if (!req.idempotency_key().empty()) {
    // The same key again is the same request: the bot it made is the answer.
    for (auto& b : t.bots)
      if (b.bot.meta().name() == name) return b.bot;
  }
  // A request with neither key nor usable name gets a generated name instead of an error. Only
  // names derived from the request need the check for a clash.
  if (name.empty()) {
    name = uniqueName("bot");
  } else if (namespaceTaken(name)) {
    return fail(Error::connect(Code::AlreadyExists, "bot " + goQuote(name) + " already exists"));
  }
  if (display.empty()) display = name;

  kelvo::v1::WorkloadAllocation alloc;
  // Defaults that the request overrides one by one: sending only memory 4Gi results in 1 CPU, 4Gi
  // of memory and 10Gi of disk.
  alloc.set_cpu("1");
  alloc.set_memory("2Gi");
  alloc.set_disk("10Gi");
  if (req.has_allocation()) {
    if (!req.allocation().cpu().empty()) alloc.set_cpu(req.allocation().cpu());
    if (!req.allocation().memory().empty()) alloc.set_memory(req.allocation().memory());
    if (!req.allocation().disk().empty()) alloc.set_disk(req.allocation().disk());
  }
  // The last argument is empty because this bot has no UID yet; updateBot passes the UID of the
  // bot being resized.
  TRY_VOID(checkAllocation(u, t, alloc, true, ""));

  TRY(std::string uid, newUUIDv4());
  BotRecord r = newBotRecord(u, *chart, name, display, uid, alloc, clock_.now(), opts_.provision_time);
  recordWorkload(u, t, uid, name, "bot", alloc);
  t.bots.push_back(std::move(r));
  bump();
  // With no provision time the bot is settled before the answer is copied, so the caller sees it
  // finished and not Pending.
  if (opts_.provision_time.count() == 0) settle();
  return t.bots.back().bot;
}

// Adds `count` bots that are already running. A count of zero or less adds none and is returned
// unchanged.
Result<int> World::seedBots(const User& u, int count, const std::string& prefix, bool rich) {
  settle();
  Tenant& t = tenant(u);
  const Chart* chart = catalog_.chart(kDefaultChart);
  if (!chart) return fail(Error::connect(Code::NotFound, "no such chart " + goQuote(kDefaultChart)));
  kelvo::v1::WorkloadAllocation alloc;
  alloc.set_cpu("1");
  alloc.set_memory("2Gi");
  alloc.set_disk("10Gi");
  // Names already in use, once: checking each new name against every bot of
  // every user would make seeding thousands quadratic.
  std::set<std::string, std::less<>> taken;
  // Covers the bots and addons of all tenants, because their namespaces share one pool of names.
  for (const auto& [id, other] : tenants_) {
    for (const auto& b : other.bots) taken.insert(b.bot.meta().namespace_());
    for (const auto& a : other.addons) taken.insert(a.addon.meta().namespace_());
  }
  const TimePoint now = clock_.now();
  // `i` numbers the names and `made` counts the bots, so a taken name uses up a number but not a
  // bot. With bot-2 in use, a prefix of bot and a count of 3 give bot-1, bot-3 and bot-4.
  for (int i = 1, made = 0; made < count; ++i) {
    std::string name = prefix + "-" + std::to_string(i);
    // The insert tests the name and reserves it in one step.
    if (!taken.insert(name).second) continue;
    TRY(std::string uid, newUUIDv4());
    // Installed at once and outside the quota: no workload is recorded.
    t.bots.push_back(newBotRecord(u, *chart, name, name, uid, alloc, now, std::chrono::milliseconds(0)));
    settleBot(t.bots.back());
    // Has to follow settleBot, which would otherwise overwrite the health and configuration
    // message set by the enrichment.
    if (rich) enrichSeededBot(t.bots.back().bot, i, now, u.email);
    ++made;
  }
  bump();
  return count;
}

// Every check that can refuse the request runs before the first write, so a failed update changes
// nothing on the bot. Keep new checks above the allocation write.
Result<void> World::updateBot(const User& u, const kelvo::v1::UpdateBotRequest& req) {
  settle();
  Tenant& t = tenant(u);
  if (req.name().empty()) return fail(Error::connect(Code::InvalidArgument, "bot name is required"));
  BotRecord* r = findBot(t, req.name(), req.namespace_());
  if (!r) return fail(notFound(req.name()));
  // Only deletion blocks an update. A bot that is still installing or upgrading accepts changes.
  if (r->transition == Transition::Deleting)
    return fail(Error::connect(Code::FailedPrecondition, "bot " + goQuote(req.name()) + " is being deleted"));
  Bot& b = r->bot;

  // Parsing serves only as a check; the text is stored further down exactly as it was sent.
  if (!req.egress_open_until().empty() && !parseRfc3339(req.egress_open_until()))
    return fail(Error::connect(Code::InvalidArgument,
                               "egress_open_until " + goQuote(req.egress_open_until()) + " is not an RFC 3339 time"));
  // One unknown addon refuses the whole request, before the current list is cleared.
  for (const auto& a : req.addons()) {
    bool known = std::any_of(t.addons.begin(), t.addons.end(),
                             [&](const AddonRecord& ar) { return ar.addon.meta().name() == a.name(); });
    if (!known) return fail(Error::connect(Code::NotFound, "addon " + goQuote(a.name()) + " not found"));
  }
  if (req.has_allocation()) {
    // Starts from the current allocation, so sizes the request leaves out keep their values.
    kelvo::v1::WorkloadAllocation alloc = b.allocation();
    if (!req.allocation().cpu().empty()) alloc.set_cpu(req.allocation().cpu());
    if (!req.allocation().memory().empty()) alloc.set_memory(req.allocation().memory());
    if (!req.allocation().disk().empty()) alloc.set_disk(req.allocation().disk());
    TRY_VOID(checkAllocation(u, t, alloc, true, b.meta().uid()));
    // A purchase is recorded only when the allocation differs, so resending the same sizes adds
    // none. The comparison is on text, not amounts: 1024Mi and 1Gi count as different.
    if (alloc.SerializeAsString() != b.allocation().SerializeAsString()) {
      *b.mutable_allocation() = alloc;
      recordPurchase(u, t, b.meta().uid(), alloc);
    }
  }
  // Empty fields leave a setting as it is; learning mode is always what was sent.
  if (!req.display_name().empty()) b.mutable_meta()->set_display_name(req.display_name());
  if (!req.default_model_provider().empty()) b.set_default_model_provider(req.default_model_provider());
  // A non-empty list replaces the old one completely, and the statuses are cleared with it so that
  // none outlives its addon. An empty list cannot be told from an absent one and changes nothing;
  // unassignAddon is the way to remove an addon.
  if (req.addons_size() > 0) {
    b.clear_addons();
    b.clear_addon_statuses();
    for (const auto& a : req.addons()) {
      auto* added = b.add_addons();
      *added = a;
      if (added->assignment_owner().empty()) added->set_assignment_owner(u.email);
      (*b.mutable_addon_statuses())[a.name()] = "Assigned";
    }
  }
  // The three lists below follow the same rule: replaced as a whole when sent, kept when empty.
  if (req.exposed_ports_size() > 0) *b.mutable_exposed_ports() = req.exposed_ports();
  if (req.allowed_fqdns_size() > 0) *b.mutable_allowed_fqdns() = req.allowed_fqdns();
  if (req.allowed_cidrs_size() > 0) *b.mutable_allowed_cidrs() = req.allowed_cidrs();
  if (!req.egress_open_until().empty()) b.set_egress_open_until(req.egress_open_until());
  b.set_learning_mode(req.learning_mode());
  if (req.memory_limit_gib() > 0) b.set_memory_limit_gib(req.memory_limit_gib());
  // During an install the state stays Pending, and settleBot marks it Applied when the install
  // ends.
  if (r->transition == Transition::None) {
    b.set_configuration_state("Applied");
    b.set_configuration_message("");
  }
  addEvent(r->events, clock_.now(), "Normal", "ConfigurationApplied", "Bot configuration updated by " + u.email,
           "kelvo-platform");
  bump();
  return {};
}

// Marks the bot as deleting and leaves the record in place until `until`. It also accepts a bot
// that is installing or upgrading: overwriting the transition means that work is never settled as
// finished.
Result<void> World::deleteBot(const User& u, const std::string& name, const std::string& ns) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "bot name is required"));
  BotRecord* r = findBot(tenant(u), name, ns);
  if (!r) return fail(notFound(name));
  if (r->transition == Transition::Deleting) return {};  // deleting twice is the same request
  // A bot deleted halfway through its install keeps Created and Scheduled but loses Pulled,
  // Started and InstallSucceeded, which were dated later.
  TimePoint now = clock_.now();
  // Whatever was still to happen will not.
  std::erase_if(r->events, [&](const TimedEvent& e) { return e.at > now; });
  r->transition = Transition::Deleting;
  r->until = now + opts_.delete_time;
  Bot& b = r->bot;
  b.set_phase("Terminating");
  b.set_lifecycle_state("deleting");
  b.set_dashboard_reachable(false);
  setHealth(b, "Progressing", "UninstallInProgress", "Helm uninstall in progress");
  addEvent(r->events, now, "Normal", "Killing", "Stopping container bot", "kubelet");
  bump();
  if (opts_.delete_time.count() == 0) settle();
  return {};
}

// Starts only from a settled bot, since a record holds one transition and one end time. The chart
// version is left alone until settleBot finishes the upgrade.
Result<void> World::upgradeBot(const User& u, const std::string& name, const std::string& ns) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "bot name is required"));
  BotRecord* r = findBot(tenant(u), name, ns);
  if (!r) return fail(notFound(name));
  if (r->transition != Transition::None)
    return fail(Error::connect(Code::FailedPrecondition,
                               "bot " + goQuote(name) + " is " + r->bot.phase() + "; try again when it is Running"));
  TimePoint now = clock_.now();
  r->transition = Transition::Upgrading;
  r->until = now + opts_.provision_time;
  Bot& b = r->bot;
  b.set_phase("Upgrading");
  setHealth(b, "Progressing", "UpgradeInProgress", "Helm upgrade to " + b.latest_chart_version() + " in progress");
  addEvent(r->events, now, "Normal", "UpgradeStarted",
           "Upgrading " + b.chart_name() + " from " + b.chart_version() + " to " + b.latest_chart_version(),
           "kelvo-platform");
  // Dated at the end of the upgrade, so it stays hidden until then, and deleteBot drops it if the
  // bot is deleted first.
  addEvent(r->events, r->until, "Normal", "UpgradeSucceeded", "Helm upgrade succeeded", "helm-controller");
  bump();
  if (opts_.provision_time.count() == 0) settle();
  return {};
}

Result<std::vector<BotEvent>> World::botEvents(const User& u, const std::string& name, const std::string& ns) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "bot name is required"));
  BotRecord* r = findBot(tenant(u), name, ns);
  if (!r) return fail(notFound(name));
  TimePoint now = clock_.now();
  // Works on copies, so the sorting and moving below leave the record's own events intact.
  std::vector<TimedEvent> seen;
  for (const auto& e : r->events)
    if (e.at <= now) seen.push_back(e);
  // A stable sort keeps events with equal times in the order they were added. This matters most
  // with a provision time of zero, when all install events share one moment.
  std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  std::vector<BotEvent> out;
  for (auto& e : seen) out.push_back(std::move(e.event));
  return out;
}

}  // namespace kelvo::sim
