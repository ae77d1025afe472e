// The platform's rules, on a clock that moves only when the test says so.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/model/world.h"

namespace kelvo::sim {
namespace {

using namespace std::chrono_literals;
namespace v1 = kelvo::v1;

// 2026-10-20T12:00:00Z
const TimePoint kStart = std::chrono::sys_days{std::chrono::year{2026} / 10 / 20} + 12h;

class WorldTest : public ::testing::Test {
 protected:
  SimClock clock = SimClock::manual(kStart);
  World world{clock, WorldOptions{.provision_time = 3000ms, .delete_time = 2000ms}};
  const User& dev = *world.users().byEmail(kDefaultUserEmail);
  const User& admin = *world.users().byEmail(kAdminEmail);

  v1::Bot create(const std::string& name, const std::string& key = "") {
    v1::CreateBotRequest req;
    req.set_name(name);
    req.set_idempotency_key(key);
    auto b = world.createBot(dev, req);
    EXPECT_TRUE(b) << b.error().text();
    return b.value_or(v1::Bot{});
  }
  std::vector<std::string> eventReasons(const std::string& name) {
    std::vector<std::string> out;
    auto events = world.botEvents(dev, name, "");
    for (const auto& e : events.value()) out.push_back(e.reason());
    return out;
  }
};

bool ready(const v1::Bot& b) {
  return b.lifecycle_state() == "running" && (b.phase() == "Running" || b.phase() == "Ready") &&
         b.helm_release_health().phase() == "Ready";
}

TEST_F(WorldTest, BotGoesFromPendingToRunningWithEvents) {
  v1::Bot b = create("My Bot");
  EXPECT_EQ(b.meta().name(), "my-bot");
  EXPECT_EQ(b.meta().namespace_(), "my-bot");
  EXPECT_EQ(b.meta().display_name(), "My Bot");
  EXPECT_EQ(b.phase(), "Pending");
  EXPECT_EQ(b.lifecycle_state(), "provisioning");
  EXPECT_EQ(b.chart_name(), "openclaw");
  EXPECT_FALSE(b.dashboard_reachable());
  EXPECT_EQ(eventReasons("my-bot"), std::vector<std::string>{"Created"});

  clock.advance(2999ms);
  EXPECT_FALSE(ready(world.getBot(dev, "my-bot", "").value()));
  EXPECT_EQ(eventReasons("my-bot"), (std::vector<std::string>{"Created", "Scheduled", "Pulled"}));

  clock.advance(1ms);
  v1::Bot running = world.getBot(dev, "My Bot", "my-bot").value();  // by display name and namespace
  EXPECT_TRUE(ready(running));
  EXPECT_TRUE(running.dashboard_reachable());
  EXPECT_EQ(running.applied_chart_version(), running.chart_version());
  EXPECT_EQ(eventReasons("my-bot"),
            (std::vector<std::string>{"Created", "Scheduled", "Pulled", "Started", "InstallSucceeded"}));
}

TEST_F(WorldTest, BotLookupRespectsNamespaceAndOwner) {
  create("alpha");
  EXPECT_EQ(world.getBot(dev, "alpha", "beta").error().code(), Code::NotFound);
  EXPECT_EQ(world.getBot(admin, "alpha", "").error().code(), Code::NotFound) << "bots are private to their owner";
  EXPECT_EQ(world.getBot(dev, "", "").error().code(), Code::InvalidArgument);
  EXPECT_TRUE(world.listBots(admin).empty());
}

TEST_F(WorldTest, DeletedBotTerminatesThenIsGone) {
  create("gone");
  clock.advance(1s);
  ASSERT_TRUE(world.deleteBot(dev, "gone", "gone"));
  v1::Bot b = world.getBot(dev, "gone", "").value();
  EXPECT_EQ(b.phase(), "Terminating");
  EXPECT_EQ(b.lifecycle_state(), "deleting");
  EXPECT_TRUE(world.deleteBot(dev, "gone", "")) << "deleting again is the same request";
  auto events = eventReasons("gone");
  EXPECT_EQ(events.back(), "Killing");
  EXPECT_EQ(std::count(events.begin(), events.end(), "InstallSucceeded"), 0) << "an install cut short never succeeds";

  clock.advance(2s);
  EXPECT_EQ(world.getBot(dev, "gone", "").error().code(), Code::NotFound);
  // The allocation history outlives the bot.
  auto q = world.quota(dev);
  ASSERT_EQ(q.workloads_size(), 1);
  EXPECT_EQ(q.used().bots(), 0);
  EXPECT_EQ(world.updateBot(dev, [] {
    v1::UpdateBotRequest r;
    r.set_name("gone");
    return r;
  }()).error().code(), Code::NotFound);
}

TEST_F(WorldTest, UpgradeMovesToTheLatestChartVersion) {
  create("up");
  clock.advance(3s);
  ASSERT_TRUE(world.setLatestVersion("openclaw", "2.4.0"));
  v1::Bot b = world.getBot(dev, "up", "").value();
  EXPECT_EQ(b.chart_version(), "2.3.1");
  EXPECT_EQ(b.latest_chart_version(), "2.4.0");

  ASSERT_TRUE(world.upgradeBot(dev, "up", "up"));
  EXPECT_EQ(world.upgradeBot(dev, "up", "up").error().code(), Code::FailedPrecondition) << "one upgrade at a time";
  b = world.getBot(dev, "up", "").value();
  EXPECT_EQ(b.phase(), "Upgrading");
  EXPECT_FALSE(ready(b));
  clock.advance(3s);
  b = world.getBot(dev, "up", "").value();
  EXPECT_TRUE(ready(b));
  EXPECT_EQ(b.chart_version(), "2.4.0");
  EXPECT_EQ(b.applied_chart_version(), "2.4.0");
}

TEST_F(WorldTest, CreateChecksChartNameQuotaAndBudget) {
  v1::CreateBotRequest unknown;
  unknown.set_chart("nope");
  EXPECT_EQ(world.createBot(dev, unknown).error().code(), Code::NotFound);

  create("one");
  v1::CreateBotRequest dup;
  dup.set_name("One");
  EXPECT_EQ(world.createBot(dev, dup).error().code(), Code::AlreadyExists);
  EXPECT_EQ(world.createBot(admin, dup).error().code(), Code::AlreadyExists) << "namespaces are platform-wide";

  v1::CreateBotRequest huge;
  huge.set_name("huge");
  huge.mutable_allocation()->set_cpu("64");
  EXPECT_EQ(world.createBot(dev, huge).error().code(), Code::ResourceExhausted);
  huge.mutable_allocation()->set_cpu("lots");
  EXPECT_EQ(world.createBot(dev, huge).error().code(), Code::InvalidArgument);

  create("two");
  create("three");
  auto fourth = world.createBot(dev, [] {
    v1::CreateBotRequest r;
    r.set_name("four");
    return r;
  }());
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().code(), Code::ResourceExhausted);
  EXPECT_EQ(fourth.error().connectMessage(), "bot quota reached: 3 of 3 bots in use");
}

TEST_F(WorldTest, IdempotencyKeyNamesTheBotAndRepeatsAreOneBot) {
  v1::Bot b = create("B", "a");
  EXPECT_EQ(b.meta().name(), "a");
  EXPECT_EQ(b.meta().display_name(), "B");
  v1::Bot again = create("B", "a");
  EXPECT_EQ(again.meta().uid(), b.meta().uid());
  EXPECT_EQ(world.listBots(dev).size(), 1u);
}

TEST_F(WorldTest, UpdateChangesOnlyWhatWasSent) {
  create("cfg");
  v1::UpdateBotRequest r;
  r.set_name("cfg");
  r.set_learning_mode(true);
  r.add_allowed_fqdns()->set_destination("api.example.com");
  r.set_egress_open_until("2026-10-20T13:00:00Z");
  ASSERT_TRUE(world.updateBot(dev, r));
  v1::Bot b = world.getBot(dev, "cfg", "").value();
  EXPECT_TRUE(b.learning_mode());
  EXPECT_EQ(b.allowed_fqdns_size(), 1);
  EXPECT_EQ(b.meta().display_name(), "cfg");
  EXPECT_EQ(b.default_model_provider(), "anthropic");

  v1::UpdateBotRequest bad;
  bad.set_name("cfg");
  bad.set_egress_open_until("tomorrow");
  EXPECT_EQ(world.updateBot(dev, bad).error().code(), Code::InvalidArgument);
  v1::UpdateBotRequest unknown_addon;
  unknown_addon.set_name("cfg");
  unknown_addon.add_addons()->set_name("no-such-addon");
  EXPECT_EQ(world.updateBot(dev, unknown_addon).error().code(), Code::NotFound);

  v1::UpdateBotRequest bigger;
  bigger.set_name("cfg");
  bigger.mutable_allocation()->set_cpu("2");
  ASSERT_TRUE(world.updateBot(dev, bigger));
  auto q = world.quota(dev);
  ASSERT_EQ(q.workloads_size(), 1);
  EXPECT_EQ(q.workloads(0).purchases_size(), 2) << "a changed allocation is a new purchase";
  EXPECT_EQ(q.workloads(0).cpu_millicores(), 2000);
}

TEST_F(WorldTest, BudgetChangesRecordAnEventAndAReceipt) {
  v1::UpdateAccountBudgetRequest r;
  r.set_allocation_weekly_budget_eur_micros(12'500'000);
  r.set_network_weekly_budget_eur_micros(0);
  auto q = world.updateBudget(dev, r);
  ASSERT_TRUE(q) << q.error().text();
  EXPECT_EQ(q->allocation_weekly_budget_eur_micros(), 12'500'000);
  EXPECT_EQ(q->budget_revision(), 2);
  ASSERT_EQ(q->budget_events_size(), 1);
  EXPECT_EQ(q->budget_events(0).previous_allocation_weekly_limit_eur_micros(), 25'000'000);
  EXPECT_EQ(q->budget_events(0).changed_by(), kDefaultUserEmail);
  EXPECT_EQ(q->operation_receipt().budget_revision(), 2);
  EXPECT_FALSE(world.quota(dev).has_operation_receipt()) << "the receipt belongs to the change";

  create("costly");  // 3.61 EUR a week
  r.set_allocation_weekly_budget_eur_micros(1'000'000);
  EXPECT_EQ(world.updateBudget(dev, r).error().code(), Code::FailedPrecondition);
  r.set_allocation_weekly_budget_eur_micros(-1);
  EXPECT_EQ(world.updateBudget(dev, r).error().code(), Code::InvalidArgument);
  r.set_allocation_weekly_budget_eur_micros(20'000'000);
  r.set_network_weekly_budget_eur_micros(kMaxNetworkPurchaseWeekly + 1);
  EXPECT_EQ(world.updateBudget(dev, r).error().code(), Code::InvalidArgument);
  EXPECT_EQ(world.quota(dev).budget_revision(), 2);
}

TEST_F(WorldTest, NetworkUsageBucketsWholeHoursOfLiveWorkloads) {
  create("net");
  clock.advance(2h + 30min);  // 14:30
  auto r = world.networkUsage(dev, "2026-10-20T12:10:00Z", "2026-10-20T14:20:00Z");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->periods_size(), 3);
  EXPECT_EQ(r->periods(0).period_start(), "2026-10-20T12:00:00Z");
  EXPECT_EQ(r->periods(2).period_end(), "2026-10-20T15:00:00Z");
  EXPECT_EQ(r->status(), v1::NETWORK_USAGE_STATUS_CURRENT);
  EXPECT_EQ(r->measurement_boundary(), "Pod traffic");
  EXPECT_EQ(r->last_measured_time(), "2026-10-20T14:30:00Z");
  int64_t sum = 0;
  for (const auto& p : r->periods()) sum += p.received_bytes();
  EXPECT_EQ(sum, r->received_bytes());

  auto before = world.networkUsage(dev, "2026-09-01T00:00:00Z", "2026-09-02T00:00:00Z");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->periods_size(), 0) << "nothing measured before the workload existed";
  EXPECT_EQ(before->status(), v1::NETWORK_USAGE_STATUS_HISTORICAL);

  EXPECT_EQ(world.networkUsage(dev, "2026-10-20T12:00:00Z", "2026-10-20T11:00:00Z").error().code(),
            Code::InvalidArgument);
  EXPECT_EQ(world.networkUsage(dev, "yesterday", "").error().code(), Code::InvalidArgument);

  world.setNetworkUsageUnavailable(true);
  auto down = world.networkUsage(dev, "", "");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status(), v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(down->periods_size(), 0);
}

TEST_F(WorldTest, AddonsFollowTheirSourceDeclaration) {
  v1::CreateAddonRequest pg;
  pg.set_source_ref("postgres");
  EXPECT_EQ(world.createAddon(dev, pg).error().code(), Code::InvalidArgument) << "databaseName is required";
  (*pg.mutable_parameters())["databaseName"] = "app";
  (*pg.mutable_parameters())["storageSize"] = "big";
  EXPECT_EQ(world.createAddon(dev, pg).error().code(), Code::InvalidArgument);
  (*pg.mutable_parameters())["storageSize"] = "8Gi";
  (*pg.mutable_parameters())["colour"] = "blue";
  EXPECT_EQ(world.createAddon(dev, pg).error().code(), Code::InvalidArgument);
  pg.mutable_parameters()->erase("colour");
  auto a = world.createAddon(dev, pg);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_TRUE(a->meta().name().starts_with("postgres-"));
  EXPECT_EQ(a->parameters().at("postgresVersion"), "16") << "defaults fill what was not sent";
  EXPECT_EQ(a->phase(), "Pending");

  v1::CreateAddonRequest obs;
  obs.set_source_ref("openobserve");
  EXPECT_EQ(world.createAddon(dev, obs).error().code(), Code::FailedPrecondition);
  obs.set_source_ref("nope");
  EXPECT_EQ(world.createAddon(dev, obs).error().code(), Code::NotFound);

  v1::UpdateAddonRequest u;
  u.set_name(a->meta().name());
  (*u.mutable_parameters())["ingressAuthType"] = "basic";
  ASSERT_TRUE(world.updateAddon(dev, u));
  v1::Addon updated = world.listAddons(dev).at(0);
  EXPECT_EQ(updated.basic_auth_user(), "admin");
  EXPECT_FALSE(updated.basic_auth_password().empty());
  (*u.mutable_parameters())["ingressAuthType"] = "magic";
  EXPECT_EQ(world.updateAddon(dev, u).error().code(), Code::InvalidArgument);

  // An addon assigned to a bot cannot go away under it.
  create("user-of-db");
  v1::UpdateBotRequest assign;
  assign.set_name("user-of-db");
  assign.add_addons()->set_name(a->meta().name());
  ASSERT_TRUE(world.updateBot(dev, assign));
  EXPECT_EQ(world.deleteAddon(dev, a->meta().name()).error().code(), Code::FailedPrecondition);
}

TEST_F(WorldTest, EachAddonKindHasItsOwnModelInItsRecord) {
  auto make = [&](const char* source) {
    v1::CreateAddonRequest r;
    r.set_source_ref(source);
    auto a = world.createAddon(dev, r);
    EXPECT_TRUE(a) << a.error().text();
    return a.value_or(v1::Addon{}).meta().name();
  };
  const std::string jump = make("ssh-jumphost"), git = make("git-proxy");
  EXPECT_EQ(world.listAddons(dev).at(0).ssh_status().phase(), "Pending");
  clock.advance(3s);
  EXPECT_EQ(world.listAddons(dev).at(0).ssh_status().phase(), "Ready") << "the kind's hook runs when the install ends";
  EXPECT_FALSE(world.listAddons(dev).at(1).has_ssh_status());

  EXPECT_TRUE(world.addonModel<SshJumpHostModel>(dev, jump));
  EXPECT_TRUE(world.addonModel<GitProxyModel>(dev, git));
  auto other = world.addonModel<McpProxyModel>(dev, git);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "failed_precondition: addon \"" + git + "\" is not an MCP proxy");
  EXPECT_EQ(world.addonModel<GitProxyModel>(admin, git).error().code(), Code::NotFound) << "private to its owner";

  World restored(clock, WorldOptions{.provision_time = 3000ms});
  ASSERT_TRUE(restored.loadJson(nlohmann::json::parse(world.toJson().dump())));
  EXPECT_TRUE(restored.addonModel<SshJumpHostModel>(*restored.users().byEmail(kDefaultUserEmail), jump))
      << "the kind comes back with the record";

  ASSERT_TRUE(world.deleteAddon(dev, git));
  EXPECT_EQ(world.addonModel<GitProxyModel>(dev, git).error().code(), Code::FailedPrecondition);
}

TEST_F(WorldTest, BackupsCompleteAndStampTheirWorkload) {
  create("keep");
  EXPECT_EQ(world.createBackup(dev, "keep").error().code(), Code::FailedPrecondition) << "still installing";
  clock.advance(3s);
  EXPECT_EQ(world.createBackup(dev, "nowhere").error().code(), Code::NotFound);
  auto b = world.createBackup(dev, "keep");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->phase(), "InProgress");
  EXPECT_EQ(world.getBot(dev, "keep", "")->backup_phase(), "InProgress");
  clock.advance(3s);
  auto list = world.listBackups(dev, "");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].phase(), "Completed");
  EXPECT_FALSE(list[0].completion_timestamp().empty());
  EXPECT_EQ(world.getBot(dev, "keep", "")->last_backup_time(), list[0].completion_timestamp());
  EXPECT_TRUE(world.listBackups(dev, "some-addon").empty());
  ASSERT_TRUE(world.deleteBackup(dev, list[0].meta().name()));
  EXPECT_EQ(world.deleteBackup(dev, list[0].meta().name()).error().code(), Code::NotFound);
}

TEST_F(WorldTest, StateSurvivesSavingAndLoading) {
  create("saved");
  clock.advance(1s);
  v1::UpdateAccountBudgetRequest r;
  r.set_allocation_weekly_budget_eur_micros(30'000'000);
  ASSERT_TRUE(world.updateBudget(dev, r));

  World restored(clock, WorldOptions{.provision_time = 3000ms});
  ASSERT_TRUE(restored.loadJson(nlohmann::json::parse(world.toJson().dump())));
  const User& same = *restored.users().byEmail(kDefaultUserEmail);
  EXPECT_EQ(restored.getBot(same, "saved", "")->phase(), "Pending");
  clock.advance(2s);
  EXPECT_EQ(restored.getBot(same, "saved", "")->phase(), "Running") << "a transition in progress goes on";
  EXPECT_EQ(restored.quota(same).allocation_weekly_budget_eur_micros(), 30'000'000);

  EXPECT_FALSE(restored.loadJson(nlohmann::json::parse(R"({"users": 3})")));
}

}  // namespace
}  // namespace kelvo::sim
