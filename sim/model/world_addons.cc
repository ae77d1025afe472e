// Addons made from the catalogue's sources, and backups of bots and addons.

#include <algorithm>

#include "core/quote.h"
#include "core/uuid.h"
#include "sim/model/quantity.h"
#include "sim/model/world.h"
#include "sim/model/random_text.h"

namespace kelvo::sim {
namespace {

using kelvo::v1::Addon;

// Replaces phase, reason and message together, so that no text from an earlier transition is left
// beside a new phase.
void setHealth(Addon& a, const char* phase, const char* reason, std::string message) {
  auto* h = a.mutable_helm_release_health();
  h->set_phase(phase);
  h->set_reason(reason);
  h->set_message(std::move(message));
}

Error addonNotFound(const std::string& name) {
  return Error::connect(Code::NotFound, "addon " + goQuote(name) + " not found");
}

// Tells whether a source declares a UI section; createAddon() uses it to decide on an ingress URL.
bool hasSection(const kelvo::v1::AddonSource& s, kelvo::v1::AddonUISection f) {
  return std::find(s.ui_features().begin(), s.ui_features().end(), f) != s.ui_features().end();
}

// Checks one parameter against the source's declaration.
Result<void> checkParameter(const kelvo::v1::AddonSource& src, const std::string& key, const std::string& value) {
  // The declaration must be found first, because the checks below depend on its type.
  // createAddon() and updateAddon() both pass each requested parameter through here before they
  // store anything.
  auto it = src.parameters().find(key);
  if (it == src.parameters().end())
    return fail(Error::connect(Code::InvalidArgument, "unknown parameter " + goQuote(key) + " for addon source " +
                                                          goQuote(src.name())));
  const auto& spec = it->second;
  auto invalid = [&](const std::string& expected) {
    return fail(Error::connect(Code::InvalidArgument,
                               "invalid value " + goQuote(value) + " for parameter " + goQuote(key) + ": " + expected));
  };
  // Tied to the key rather than to the declared type; an empty value is refused as well.
  if (key == "ingressAuthType" && value != "sso" && value != "basic" && value != "none")
    return invalid("use sso, basic or none");
  // all_of is true for an empty string, hence the separate test. Only digits pass, so "-5" and
  // "1.5" are refused.
  if (spec.type() == "integer" &&
      (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return invalid("a whole number is expected");
  if (spec.type() == "quantity" && !parseBytes(value)) return invalid("a size such as 5Gi is expected");
  if (spec.required() && value.empty()) return invalid("a value is required");
  return {};
}

}  // namespace

// The pointer leads into the tenant's vector, so adding or removing addons can invalidate it. Look
// the addon up again after such a call.
AddonRecord* World::findAddon(Tenant& t, const std::string& name) {
  for (auto& a : t.addons)
    if (a.addon.meta().name() == name) return &a;
  return nullptr;
}

// The common entry for work on an existing addon. It settles first, so a deletion whose time has
// passed reads as not found instead of as still under way. Addons being installed or upgraded are
// let through; only deletion blocks.
Result<AddonRecord*> World::liveAddon(const User& u, const std::string& name) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "addon name is required"));
  AddonRecord* r = findAddon(tenant(u), name);
  if (!r) return fail(addonNotFound(name));
  if (r->transition == Transition::Deleting)
    return fail(Error::connect(Code::FailedPrecondition, "addon " + goQuote(name) + " is being deleted"));
  return r;
}

Error World::notOfKind(const std::string& name, const char* kind) {
  return Error::connect(Code::FailedPrecondition, "addon " + goQuote(name) + " is not " + kind);
}

// Finishes an install or an upgrade. Anything other than Upgrading is treated as an install and
// ends up Running, so the caller must keep addons that are being deleted, or have no transition,
// away from here.
void World::settleAddon(AddonRecord& r) {
  Addon& a = r.addon;
  a.set_phase("Running");
  a.set_lifecycle_state("running");
  if (r.transition == Transition::Upgrading) {
    // The target was fixed when the upgrade began, so a newer release published meanwhile does not
    // slip in.
    a.set_version(a.target_version());
    setHealth(a, "Ready", "UpgradeSucceeded", "Helm upgrade to " + a.version() + " succeeded");
  } else {
    setHealth(a, "Ready", "InstallSucceeded", "Helm install of " + a.version() + " succeeded");
  }
  // Called once phase, version and health are set, so the kind's model sees the finished state.
  addonReady(r.model, a);
  // Cleared last, because the branch above still needs to know which transition ended.
  r.transition = Transition::None;
}

// Returns copies, including addons still being installed or deleted.
std::vector<Addon> World::listAddons(const User& u) {
  settle();
  std::vector<Addon> out;
  for (const auto& a : tenant(u).addons) out.push_back(a.addon);
  return out;
}

// Runs in three stages: check the request, build the record, then store it together with its
// workload history. Each failing return lies in the first two stages, so a refused request adds no
// addon and no allocation.
Result<Addon> World::createAddon(const User& u, const kelvo::v1::CreateAddonRequest& req) {
  settle();
  Tenant& t = tenant(u);
  if (req.source_ref().empty()) return fail(Error::connect(Code::InvalidArgument, "source_ref is required"));
  const kelvo::v1::AddonSource* src = catalog_.source(req.source_ref());
  if (!src) return fail(Error::connect(Code::NotFound, "addon source " + goQuote(req.source_ref()) + " not found"));
  if (!src->enabled())
    return fail(Error::connect(Code::FailedPrecondition,
                               "addon source " + goQuote(req.source_ref()) + " is not enabled on this platform"));
  // A retry with the same key and source gets the existing addon in its present state, and its
  // other fields are not compared. The same key with another source makes a new addon, and an
  // empty key matches nothing.
  if (!req.idempotency_key().empty()) {
    for (const auto& a : t.addons)
      if (a.idempotency_key == req.idempotency_key() && a.addon.source_ref() == req.source_ref()) return a.addon;
  }

  std::map<std::string, std::string> params;
  // Defaults go in first so that the request's values replace them.
  for (const auto& [k, spec] : src->parameters())
    if (!spec.default_value().empty()) params[k] = spec.default_value();
  for (const auto& [k, v] : req.parameters()) {
    TRY_VOID(checkParameter(*src, k, v));
    params[k] = v;
  }
  // Checked on the merged map, which catches a required parameter that has no default and was left
  // out of the request. The lookup would insert an empty entry, but it runs only for required
  // parameters, and an empty one ends the call.
  for (const auto& [k, spec] : src->parameters())
    if (spec.required() && params[k].empty())
      return fail(Error::connect(Code::InvalidArgument, "missing required parameter " + goQuote(k) +
                                                            " for addon source " + goQuote(src->name())));
  if (!req.restore_from_backup().empty()) {
    // Only the caller's own backups are searched.
    auto it = std::find_if(t.backups.begin(), t.backups.end(),
                           [&](const BackupRecord& b) { return b.backup.meta().name() == req.restore_from_backup(); });
    if (it == t.backups.end())
      return fail(Error::connect(Code::NotFound, "backup " + goQuote(req.restore_from_backup()) + " not found"));
    if (it->backup.phase() != "Completed")
      return fail(Error::connect(Code::FailedPrecondition,
                                 "backup " + goQuote(req.restore_from_backup()) + " has not completed"));
  }

  // Starts from the source's default and replaces just the fields given: a request with only
  // memory keeps the default CPU and disk.
  kelvo::v1::WorkloadAllocation alloc = src->default_allocation();
  if (req.has_allocation()) {
    if (!req.allocation().cpu().empty()) alloc.set_cpu(req.allocation().cpu());
    if (!req.allocation().memory().empty()) alloc.set_memory(req.allocation().memory());
    if (!req.allocation().disk().empty()) alloc.set_disk(req.allocation().disk());
  }
  // The empty uid marks a new allocation that replaces none.
  TRY_VOID(checkAllocation(u, t, alloc, false, ""));

  TRY(std::string uid, newUUIDv4());
  TimePoint now = clock_.now();
  // One name serves as addon name, namespace and target namespace, and as the stem of the secret:
  // "postgres" gives "postgres-credentials".
  std::string name = uniqueName(src->name());
  AddonRecord r;
  r.created_at = now;
  r.transition = Transition::Provisioning;
  r.until = now + opts_.provision_time;
  r.idempotency_key = req.idempotency_key();
  r.model = addonModelFor(src->name());
  Addon& a = r.addon;
  a.mutable_meta()->set_name(name);
  a.mutable_meta()->set_namespace_(name);
  a.mutable_meta()->set_display_name(req.display_name().empty() ? src->display_name() : req.display_name());
  a.mutable_meta()->set_uid(uid);
  a.set_source_ref(src->name());
  a.set_phase("Pending");
  a.set_lifecycle_state("provisioning");
  for (const auto& [k, v] : params) (*a.mutable_parameters())[k] = v;
  a.set_credential_secret(name + "-credentials");
  a.set_target_namespace(name);
  a.set_version(catalog_.addonVersion(src->name()));
  // Target and latest version start equal to the installed one, so a new addon shows no upgrade.
  a.set_target_version(a.version());
  a.set_latest_version(a.version());
  if (hasSection(*src, kelvo::v1::ADDON_UI_SECTION_INGRESS) || src->name() == "postgres" ||
      src->name() == "mcpproxy" || src->name() == "git-proxy")
    a.set_ingress_url("https://" + name + ".addons.kelvo.local");
  // This lookup may insert an empty entry, which does no harm since the parameters were already
  // copied to the addon.
  if (params["ingressAuthType"] == "basic") {
    a.set_basic_auth_user("admin");
    a.set_basic_auth_password(randomToken(12));
  }
  a.set_firewall_bypass(src->default_firewall_bypass());
  // By now the model can read name, parameters, URL and credentials; allocation and health are set
  // only afterwards.
  addonCreated(r.model, a);
  *a.mutable_allocation() = alloc;
  a.set_terminal_supported(src->terminal_supported());
  setHealth(a, "Progressing", "InstallInProgress", "Helm install of " + a.version() + " in progress");

  // Has to come before the move below, because a refers into r and its contents are gone after
  // that.
  recordWorkload(u, t, a.meta().uid(), name, "addon", alloc);
  t.addons.push_back(std::move(r));
  bump();
  // With no provisioning time the install completes at once, and the addon returned below is
  // already Running.
  if (opts_.provision_time.count() == 0) settle();
  return t.addons.back().addon;
}

// The checks on parameters, keys and allocation come before the first write, so an update applies
// whole or not at all.
Result<void> World::updateAddon(const User& u, const kelvo::v1::UpdateAddonRequest& req) {
  TRY(AddonRecord * r, liveAddon(u, req.name()));
  Tenant& t = tenant(u);
  Addon& a = r->addon;
  const kelvo::v1::AddonSource* src = catalog_.source(a.source_ref());
  if (src) {
    for (const auto& [k, v] : req.parameters()) TRY_VOID(checkParameter(*src, k, v));
  }
  for (const auto& key : req.ssh_keys()) {
    // Only the prefix is examined, and the error quotes at most 24 characters so that a long key
    // does not fill the message.
    if (!key.starts_with("ssh-") && !key.starts_with("ecdsa-"))
      return fail(Error::connect(Code::InvalidArgument, "ssh key " + goQuote(key.substr(0, 24)) +
                                                            " is not an OpenSSH public key"));
  }
  if (req.has_allocation()) {
    kelvo::v1::WorkloadAllocation alloc = a.allocation();
    if (!req.allocation().cpu().empty()) alloc.set_cpu(req.allocation().cpu());
    if (!req.allocation().memory().empty()) alloc.set_memory(req.allocation().memory());
    if (!req.allocation().disk().empty()) alloc.set_disk(req.allocation().disk());
    // Passing the addon's own uid has the new allocation checked as a replacement for the present
    // one, not as an addition to it.
    TRY_VOID(checkAllocation(u, t, alloc, false, a.meta().uid()));
    // An allocation that comes out the same is not booked as a new purchase, so repeating an
    // update leaves the price history alone.
    if (alloc.SerializeAsString() != a.allocation().SerializeAsString()) {
      *a.mutable_allocation() = alloc;
      recordPurchase(u, t, a.meta().uid(), alloc);
    }
  }
  // Merges by key: parameters the request does not mention keep their values.
  for (const auto& [k, v] : req.parameters()) (*a.mutable_parameters())[k] = v;
  if (!req.display_name().empty()) a.mutable_meta()->set_display_name(req.display_name());
  // An empty list leaves the stored one as it is, while a non-empty one replaces it whole; the
  // CIDRs and SSH keys below work the same way.
  if (req.allowed_fqdns_size() > 0) *a.mutable_allowed_fqdns() = req.allowed_fqdns();
  if (req.allowed_cidrs_size() > 0) *a.mutable_allowed_cidrs() = req.allowed_cidrs();
  if (req.ssh_keys_size() > 0) *a.mutable_ssh_keys() = req.ssh_keys();
  // Unlike the fields above, this one is taken from each request without a test for presence.
  a.set_firewall_bypass(req.firewall_bypass());
  // The count must come first, since at() may not be called for an absent key.
  bool basic = a.parameters().count("ingressAuthType") && a.parameters().at("ingressAuthType") == "basic";
  // Leaving basic authentication drops the credentials, so coming back to it later creates a new
  // password. While it stays on, the password survives updates unless a new one is requested.
  if (!basic) {
    a.clear_basic_auth_user();
    a.clear_basic_auth_password();
  } else if (a.basic_auth_password().empty() || req.generate_new_password()) {
    a.set_basic_auth_user("admin");
    a.set_basic_auth_password(randomToken(12));
  }
  bump();
  return {};
}

// Does its own lookup instead of using liveAddon(), which would answer a repeated delete with an
// error.
Result<void> World::deleteAddon(const User& u, const std::string& name) {
  settle();
  Tenant& t = tenant(u);
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "addon name is required"));
  AddonRecord* r = findAddon(t, name);
  if (!r) return fail(addonNotFound(name));
  // A second delete succeeds and keeps the end time set by the first.
  if (r->transition == Transition::Deleting) return {};
  for (const auto& b : t.bots) {
    // An assignment on a bot that is itself being deleted does not block the addon's deletion.
    for (const auto& as : b.bot.addons())
      if (as.name() == name && b.transition != Transition::Deleting)
        return fail(Error::connect(Code::FailedPrecondition, "addon " + goQuote(name) + " is assigned to bot " +
                                                                 goQuote(b.bot.meta().name()) + "; unassign it first"));
  }
  // The record stays in the list as Terminating until settle() finds that the end time has passed.
  r->transition = Transition::Deleting;
  r->until = clock_.now() + opts_.delete_time;
  r->addon.set_phase("Terminating");
  r->addon.set_lifecycle_state("deleting");
  setHealth(r->addon, "Progressing", "UninstallInProgress", "Helm uninstall in progress");
  bump();
  // This may remove the record, so r must not be used after it.
  if (opts_.delete_time.count() == 0) settle();
  return {};
}

Result<void> World::upgradeAddon(const User& u, const std::string& name) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "addon name is required"));
  AddonRecord* r = findAddon(tenant(u), name);
  if (!r) return fail(addonNotFound(name));
  // Stricter than liveAddon(): an install or an upgrade under way also refuses, since a record
  // holds just one transition and one end time.
  if (r->transition != Transition::None)
    return fail(Error::connect(Code::FailedPrecondition,
                               "addon " + goQuote(name) + " is " + r->addon.phase() + "; try again when it is Running"));
  r->transition = Transition::Upgrading;
  r->until = clock_.now() + opts_.provision_time;
  r->addon.set_phase("Upgrading");
  // Fixes the version that settleAddon() will install. An addon already at its latest version goes
  // through the same transition.
  r->addon.set_target_version(r->addon.latest_version());
  setHealth(r->addon, "Progressing", "UpgradeInProgress", "Helm upgrade to " + r->addon.latest_version() + " in progress");
  bump();
  if (opts_.provision_time.count() == 0) settle();
  return {};
}

// Also discards expired backups, so this listing can change the state. The filter compares with
// the addon's name, which is what createBackup() stores as addon id; an empty filter returns the
// backups of bots too.
std::vector<kelvo::v1::Backup> World::listBackups(const User& u, const std::string& addon_id) {
  settle();
  Tenant& t = tenant(u);
  // Backups older than the account's retention are gone.
  int64_t days = quota(u).max_retention_days();
  // With 14 days of retention, a backup exactly 14 days old is kept and anything older is erased.
  TimePoint horizon = clock_.now() - std::chrono::hours(24 * days);
  if (std::erase_if(t.backups, [&](const BackupRecord& b) { return b.created_at < horizon; }) > 0) bump();
  std::vector<kelvo::v1::Backup> out;
  for (const auto& b : t.backups) {
    if (!addon_id.empty() && b.backup.addon_id() != addon_id) continue;
    out.push_back(b.backup);
  }
  return out;
}

// Gathers the bots and the addon that live in the namespace. Nothing is stored until the record is
// complete, so an early return leaves no trace.
Result<kelvo::v1::Backup> World::createBackup(const User& u, const std::string& target_namespace) {
  settle();
  Tenant& t = tenant(u);
  if (target_namespace.empty()) return fail(Error::connect(Code::InvalidArgument, "target_namespace is required"));
  BackupRecord r;
  for (const auto& b : t.bots) {
    if (b.bot.meta().namespace_() != target_namespace) continue;
    // A bot that is being upgraded may be backed up; one still being installed or already being
    // deleted may not.
    if (b.transition == Transition::Deleting || b.transition == Transition::Provisioning)
      return fail(Error::connect(Code::FailedPrecondition,
                                 "bot " + goQuote(b.bot.meta().name()) + " is " + b.bot.phase() + " and cannot be backed up"));
    r.backup.add_bot_ids(b.bot.meta().uid());
  }
  for (const auto& a : t.addons) {
    if (a.addon.meta().namespace_() != target_namespace) continue;
    if (a.transition == Transition::Deleting || a.transition == Transition::Provisioning)
      return fail(Error::connect(Code::FailedPrecondition, "addon " + goQuote(a.addon.meta().name()) + " is " +
                                                               a.addon.phase() + " and cannot be backed up"));
    r.backup.set_addon_id(a.addon.meta().name());
  }
  if (r.backup.bot_ids_size() == 0 && r.backup.addon_id().empty())
    return fail(Error::connect(Code::NotFound, "no bot or addon in namespace " + goQuote(target_namespace)));

  TRY(std::string uid, newUUIDv4());
  TimePoint now = clock_.now();
  std::string stamp = rfc3339(now);
  std::string digits;
  // Keeps the digits of date and time to the second: 2026-03-05T14:07:09 in namespace "web" gives
  // "web-20260305140709".
  for (char c : stamp.substr(0, 19))
    if (c >= '0' && c <= '9') digits += c;
  std::string name = target_namespace + "-" + digits;
  // Two backups of a namespace within one second would share a name, so later ones get "-2", "-3"
  // and so on.
  for (int n = 2; std::any_of(t.backups.begin(), t.backups.end(),
                              [&](const BackupRecord& b) { return b.backup.meta().name() == name; });
       ++n)
    name = target_namespace + "-" + digits + "-" + std::to_string(n);
  r.backup.mutable_meta()->set_name(name);
  r.backup.mutable_meta()->set_namespace_(target_namespace);
  r.backup.mutable_meta()->set_uid(uid);
  r.backup.set_phase("InProgress");
  r.target_namespace = target_namespace;
  r.created_at = now;
  r.completes_at = now + opts_.provision_time;
  // The bots carry the backup's phase as well, so it shows on them while it runs.
  for (auto& b : t.bots)
    if (b.bot.meta().namespace_() == target_namespace) b.bot.set_backup_phase("InProgress");
  t.backups.push_back(r);
  bump();
  if (opts_.provision_time.count() == 0) settle();
  // Read from the list rather than from r, because r is the copy made before settle() may have
  // completed the backup.
  return t.backups.back().backup;
}

// Takes effect at once with no transition, also for a backup still in progress. A count of zero
// erased records is how an unknown name is noticed.
Result<void> World::deleteBackup(const User& u, const std::string& name) {
  settle();
  if (name.empty()) return fail(Error::connect(Code::InvalidArgument, "backup name is required"));
  Tenant& t = tenant(u);
  if (std::erase_if(t.backups, [&](const BackupRecord& b) { return b.backup.meta().name() == name; }) == 0)
    return fail(Error::connect(Code::NotFound, "backup " + goQuote(name) + " not found"));
  bump();
  return {};
}

}  // namespace kelvo::sim
