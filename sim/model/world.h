#pragma once
// The platform's state and rules: every user's bots, addons, backups and
// account, the catalogue they are made from, and the user directory. Changes
// that take time on a real cluster (installs, upgrades, deletions, backups)
// are transitions with an end time; settle() completes those whose time has
// come, so the state always reads as of the clock's now.
//
// The addon administration trees (Git proxy, MCP proxy, SSH jump host) keep
// their configuration per addon instance, in the kind's model that the addon's
// record holds (addon_model.h); World finds the record and hands the model out.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "kelvo/v1/api.pb.h"
#include "sim/model/addon_model.h"
#include "sim/model/catalog.h"
#include "sim/model/clock.h"
#include "sim/model/users.h"

namespace kelvo::sim {

struct WorldOptions {
  std::chrono::milliseconds provision_time{3000};  // Pending to Running, upgrades, backups
  std::chrono::milliseconds delete_time{2000};     // Terminating to gone
};

enum class Transition { None, Provisioning, Upgrading, Deleting };

// An event that becomes visible at `at` (events of a transition are written
// ahead with the times they will happen).
struct TimedEvent {
  TimePoint at;
  kelvo::v1::BotEvent event;
};

struct BotRecord {
  kelvo::v1::Bot bot;
  TimePoint created_at;
  Transition transition = Transition::None;
  TimePoint until;  // end of the transition
  std::vector<TimedEvent> events;
};

struct AddonRecord {
  kelvo::v1::Addon addon;
  TimePoint created_at;
  Transition transition = Transition::None;
  TimePoint until;
  std::string idempotency_key;
  AddonModel model;  // the kind's own state
};

struct BackupRecord {
  kelvo::v1::Backup backup;
  std::string target_namespace;
  TimePoint created_at;
  TimePoint completes_at;
};

// The allocation history of one workload, kept after the workload is gone.
struct WorkloadHistory {
  kelvo::v1::AccountWorkloadAllocation allocation;
  TimePoint created_at;
  std::optional<TimePoint> deleted_at;
};

struct Account {
  int64_t allocation_budget = 25'000'000;  // micro-euros per week
  int64_t network_budget = 5'000'000;
  int64_t sponsored_allocation = 0;
  int64_t budget_revision = 1;
  std::vector<kelvo::v1::AccountBudgetEvent> events;
};

struct Tenant {
  std::vector<BotRecord> bots;
  std::vector<AddonRecord> addons;
  std::vector<BackupRecord> backups;
  std::vector<WorkloadHistory> workloads;
  Account account;
};

// Prices in micro-euros.
inline constexpr int64_t kCpuPerVcpuHour = 12'000;
inline constexpr int64_t kRamPerGibHour = 4'000;
inline constexpr int64_t kDiskPerGibHour = 150;
inline constexpr int64_t kNetworkPerGb = 20'000;
inline constexpr int64_t kMaxNetworkPurchaseWeekly = 100'000'000;
inline constexpr int64_t kFreeNetworkBytesPerWeek = 10'000'000'000;

class World {
 public:
  World(const SimClock& clock, WorldOptions opts);

  UserDirectory& users() { return users_; }
  Catalog& catalog() { return catalog_; }

  // Bots. A bot's name is the slug of its idempotency key or display name;
  // it lives in the namespace of the same name.
  std::vector<kelvo::v1::Bot> listBots(const User& u);
  Result<kelvo::v1::Bot> getBot(const User& u, const std::string& name, const std::string& ns);
  Result<kelvo::v1::Bot> createBot(const User& u, const kelvo::v1::CreateBotRequest& req);
  Result<void> updateBot(const User& u, const kelvo::v1::UpdateBotRequest& req);
  Result<void> deleteBot(const User& u, const std::string& name, const std::string& ns);
  Result<void> upgradeBot(const User& u, const std::string& name, const std::string& ns);
  // For benchmarks: `count` running bots named "<prefix>-<n>" for `u`,
  // outside the quota and the budget. Answers how many were added. `rich`
  // fills every field a bot has (maps, nested records, times, long texts).
  Result<int> seedBots(const User& u, int count, const std::string& prefix, bool rich = false);
  Result<std::vector<kelvo::v1::BotEvent>> botEvents(const User& u, const std::string& name, const std::string& ns);

  // Addons and backups.
  std::vector<kelvo::v1::AddonSource> addonSources() const { return catalog_.sources; }
  std::vector<kelvo::v1::Addon> listAddons(const User& u);
  Result<kelvo::v1::Addon> createAddon(const User& u, const kelvo::v1::CreateAddonRequest& req);
  Result<void> updateAddon(const User& u, const kelvo::v1::UpdateAddonRequest& req);
  Result<void> deleteAddon(const User& u, const std::string& name);
  Result<void> upgradeAddon(const User& u, const std::string& name);
  // The model of the caller's addon `name` as kind M (GitProxyModel, ...),
  // for the procedures of that kind's tree: not_found when there is no such
  // addon, failed_precondition when it is of another kind or being deleted.
  // A caller that changes the model calls markChanged().
  template <class M>
  Result<M*> addonModel(const User& u, const std::string& name) {
    TRY(AddonRecord * r, liveAddon(u, name));
    if (M* m = std::get_if<M>(&r->model)) return m;
    return fail(notOfKind(name, M::kKind));
  }
  // The caller's addon `name` as it stands, for procedures that need its
  // parameters or status beside its model; errors as addonModel().
  Result<kelvo::v1::Addon> liveAddonRecord(const User& u, const std::string& name);
  // Assignments of an addon to bots, kept on the bot (Bot.addons) rather
  // than in the addon's model (world_assignments.cc). `bot` is the bot's name
  // or UID. Assigning an assigned bot, or unassigning one that is not,
  // changes nothing.
  Result<kelvo::v1::Bot> botByNameOrUid(const User& u, const std::string& bot);
  Result<void> assignAddon(const User& u, const std::string& bot, const std::string& addon);
  Result<void> unassignAddon(const User& u, const std::string& bot, const std::string& addon);
  // The caller's bots that carry an assignment of `addon`, in creation order.
  std::vector<kelvo::v1::Bot> botsAssignedTo(const User& u, const std::string& addon);
  std::vector<kelvo::v1::Backup> listBackups(const User& u, const std::string& addon_id);
  Result<kelvo::v1::Backup> createBackup(const User& u, const std::string& target_namespace);
  Result<void> deleteBackup(const User& u, const std::string& name);

  // The account.
  kelvo::v1::GetAccountQuotaResponse quota(const User& u);
  Result<kelvo::v1::GetAccountQuotaResponse> updateBudget(const User& u,
                                                          const kelvo::v1::UpdateAccountBudgetRequest& req);
  Result<kelvo::v1::GetNetworkUsageResponse> networkUsage(const User& u, const std::string& start,
                                                          const std::string& end);
  // While set, network usage answers with the temporarily-unavailable status.
  void setNetworkUsageUnavailable(bool v) { usage_unavailable_ = v; }
  bool networkUsageUnavailable() const { return usage_unavailable_; }

  // Test control: move a chart's or an addon source's latest version on.
  bool setLatestVersion(const std::string& name, const std::string& version);
  // Back to a fresh platform.
  void reset();

  // Changes whenever the state changes (for saving it).
  uint64_t revision() const { return revision_; }
  void markChanged() { bump(); }
  nlohmann::json toJson() const;
  Result<void> loadJson(const nlohmann::json& j);

  // Completes the transitions whose end has passed.
  void settle();

 private:
  Tenant& tenant(const User& u);
  BotRecord* findBot(Tenant& t, const std::string& name, const std::string& ns);
  AddonRecord* findAddon(Tenant& t, const std::string& name);
  Result<AddonRecord*> liveAddon(const User& u, const std::string& name);
  static Error notOfKind(const std::string& name, const char* kind);
  bool namespaceTaken(const std::string& ns) const;
  std::string uniqueName(const std::string& base) const;
  // Quota and budget checks for a new allocation (or a changed one, replacing `replacing`).
  Result<void> checkAllocation(const User& u, Tenant& t, const kelvo::v1::WorkloadAllocation& a, bool is_bot,
                               const std::string& replacing_uid);
  void recordWorkload(const User& u, Tenant& t, const std::string& uid, const std::string& ns,
                      const std::string& kind, const kelvo::v1::WorkloadAllocation& a);
  void recordPurchase(const User& u, Tenant& t, const std::string& uid, const kelvo::v1::WorkloadAllocation& a);
  void endWorkload(Tenant& t, const std::string& uid, TimePoint at);
  void settleBot(BotRecord& b);
  void settleAddon(AddonRecord& a);
  void bump() { ++revision_; }

  const SimClock& clock_;
  WorldOptions opts_;
  UserDirectory users_;
  Catalog catalog_;
  std::map<std::string, Tenant> tenants_;  // by user id
  bool usage_unavailable_ = false;
  uint64_t revision_ = 0;
};

// A DNS label made from free text: lower case, other characters as "-",
// at most 40 characters; empty when nothing usable remains.
std::string slugify(const std::string& s);
// Weekly price in micro-euros of an allocation.
int64_t weeklyPrice(int64_t millicores, int64_t ram_bytes, int64_t disk_bytes);

}  // namespace kelvo::sim
