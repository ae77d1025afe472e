/*
 * Compares the text of the resource tables with fixed expectations. A test writes a response in
 * protobuf text form, render() passes it to printMessageTable(), and the result is matched as one
 * string, so a field that should stay hidden would show up as a difference. Fixture tests run with
 * the clock fixed at noon UTC, which decides the firewall word. The last two tests skip the
 * fixture and look at the dispatch itself: a type that has no layout, and writes that fail.
 */
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

#include "kelvo/v1/api.pb.h"
#include "output/print.h"
#include "output/table_registry.h"
#include "table_test_support.h"

namespace kelvo::output {
namespace {

using testing::parseText;
namespace v1 = kelvo::v1;

// Renders through the registry, as `-o table` does, and insists that the
// type has a layout and that it reported no error.
std::string render(const google::protobuf::Message& msg) {
  std::ostringstream out;
  // The result has three outcomes: an error, false when the type has no layout, and true when a
  // layout took the message. value_or(false) lets the second check run after an error as well.
  auto handled = printMessageTable(msg, out);
  EXPECT_TRUE(handled.has_value()) << handled.error().text();
  EXPECT_TRUE(handled.value_or(false)) << msg.GetTypeName() << " has no layout";
  return out.str();
}

class ResourceTables : public ::testing::Test {
 protected:
  // Being a member, the clock is set before a test body starts and put back when the fixture is
  // destroyed, so the pinned time does not leak into other tests.
  testing::PinnedClock clock_{"2024-03-01T12:00:00Z"};
};

TEST_F(ResourceTables, BotTable) {
  // The first bot's opening has ended: 13:00 at +02:00 is 11:00 UTC, an hour before the pinned
  // noon, so learning mode decides and the word is Autodiscovery. Comparing the timestamps as text
  // would get this wrong. The second stays open for another half second and shows Bypass.
  auto msg = parseText<v1::ListBotsResponse>(R"pb(
    bots {
      meta { name: "alpha" namespace: "u1-bots" }
      chart_name: "openclaw" phase: "Running" lifecycle_state: "Running" dashboard_reachable: true
      egress_open_until: "2024-03-01T13:00:00+02:00" learning_mode: true
      service_url: "https://alpha.example"
    }
    bots {
      meta { name: "bücher-bot" namespace: "team" }
      chart_name: "custom" phase: "STOPPED" dashboard_reachable: true
      egress_open_until: "2024-03-01T12:00:00.5Z"
      service_url: "https://b.example"
    }
  )pb");
  // A stopped bot shows Stopped even with dashboard_reachable set, and here the phase is
  // recognised in capitals. bücher-bot counts as 10 characters, not 11 bytes, so the NAME column
  // is 10 + 3 = 13 wide.
  EXPECT_EQ(render(msg), R"(NAME         NAMESPACE   CHART      PHASE     LIFECYCLE   DASHBOARD   FIREWALL        SERVICE URL
alpha        u1-bots     openclaw   Running   Running     Reachable   Autodiscovery   https://alpha.example
bücher-bot   team        custom     STOPPED               Stopped     Bypass          https://b.example
)");
}

TEST_F(ResourceTables, BotListing) {
  auto bot = parseText<v1::Bot>(R"pb(
    meta { name: "alpha" namespace: "u1-bots" display_name: "Alpha Bot" }
    chart_name: "openclaw" chart_version: "1.4.2" phase: "Running" lifecycle_state: "Running"
    helm_release_health { phase: "failed" reason: "UpgradeFailed" message: "not shown" }
    service_url: "https://alpha.example"
    addons { name: "git-proxy" superuser: true }
    addons { name: "mcp" }
  )pb");
  // The dashboard is Unreachable because the flag is unset on a running bot. The Helm line carries
  // phase and reason but leaves out the message.
  const std::string full = R"(FIELD             VALUE
Name              alpha
Namespace         u1-bots
Display Name      Alpha Bot
Chart             openclaw (1.4.2)
Phase             Running
Lifecycle State   Running
Dashboard         Unreachable
Firewall          Active
Helm Phase        failed (reason: UpgradeFailed)
Service URL       https://alpha.example
Addons            git-proxy (superuser), mcp
)";
  EXPECT_EQ(render(bot), full);
  v1::GetBotResponse resp;
  *resp.mutable_bot() = bot;
  EXPECT_EQ(render(resp), full);

  // No meta, no optional lines; empty values leave the label padded.
  auto bare = parseText<v1::Bot>(R"pb(lifecycle_state: "Stopping" dashboard_reachable: true)pb");
  // The Helm Phase, Service URL and Addons lines vanish without data, while the others stay. Chart
  // is built from name and version, so two empty strings leave a space and (). Stopping already
  // counts as Stopped for the dashboard. The spaces at the line ends are part of the expectation;
  // an editor that strips them breaks the test.
  EXPECT_EQ(render(bare), R"(FIELD             VALUE
Name              
Namespace         
Display Name      
Chart              ()
Phase             
Lifecycle State   Stopping
Dashboard         Stopped
Firewall          Active
)");

  EXPECT_EQ(render(v1::GetBotResponse{}), "Bot not found.\n");
}

TEST_F(ResourceTables, EventTableFallsBackToFirstTime) {
  auto msg = parseText<v1::ListBotEventsResponse>(R"pb(
    events {
      type: "Normal" reason: "Scheduled" source: "default-scheduler"
      message: "Assigned u1-bots/alpha-0 to node-3"
      first_time: "2024-03-01T10:00:00Z" last_time: "2024-03-01T10:00:05Z" count: 2
    }
    events {
      type: "Warning" reason: "BackOff" source: "kubelet"
      message: "Back-off restarting failed container" first_time: "2024-03-01T09:00:00Z"
    }
  )pb");
  // The second event has no last_time, so LAST SEEN takes first_time; the first event has both and
  // last_time wins. The count of 2 has no column.
  EXPECT_EQ(render(msg), R"(TYPE      REASON      LAST SEEN              SOURCE              MESSAGE
Normal    Scheduled   2024-03-01T10:00:05Z   default-scheduler   Assigned u1-bots/alpha-0 to node-3
Warning   BackOff     2024-03-01T09:00:00Z   kubelet             Back-off restarting failed container
)");
}

TEST_F(ResourceTables, BackupTable) {
  auto msg = parseText<v1::ListBackupsResponse>(R"pb(
    backups {
      meta { name: "nightly-1" namespace: "u1-bots" }
      phase: "Completed" completion_timestamp: "2024-03-01T02:00:41Z" bot_ids: "alpha"
    }
    backups { meta { name: "snap-pg" namespace: "u1-addons" } phase: "Running" addon_id: "postgres-main" }
  )pb");
  // The nightly row ends in spaces because the empty ADDON ID follows a tab, which still pads the
  // column before it. bot_ids has no column.
  EXPECT_EQ(render(msg), R"(NAME        NAMESPACE   PHASE       COMPLETION TIME        ADDON ID
nightly-1   u1-bots     Completed   2024-03-01T02:00:41Z   
snap-pg     u1-addons   Running                            postgres-main
)");
}

TEST_F(ResourceTables, AddonTable) {
  auto msg = parseText<v1::ListAddonsResponse>(R"pb(
    addons {
      meta { name: "git-proxy" display_name: "Git Proxy" }
      source_ref: "gitproxy" phase: "Ready" version: "0.9.1" ingress_url: "https://git.example"
      basic_auth_password: "never shown"
    }
    addons {
      meta { name: "pg" display_name: "PostgreSQL — main" }
      source_ref: "cnpg" phase: "Provisioning" ingress_url: "https://pg.example"
    }
  )pb");
  // The password must not appear anywhere in this text. The long dash counts as one character, so
  // PostgreSQL — main is 17 wide and DISPLAY NAME fills 20.
  EXPECT_EQ(render(msg), R"(NAME        DISPLAY NAME        SOURCE     PHASE          VERSION   INGRESS
git-proxy   Git Proxy           gitproxy   Ready          0.9.1     https://git.example
pg          PostgreSQL — main   cnpg       Provisioning             https://pg.example
)");
}

TEST_F(ResourceTables, AddonSourceTable) {
  auto msg = parseText<v1::ListAddonSourcesResponse>(R"pb(
    sources {
      name: "gitproxy" display_name: "Git Proxy" default_firewall_bypass: true
      description: "Mediates Git access for bots"
    }
    sources { name: "ssh" display_name: "SSH JumpHost" description: "SSH entry point" enabled: true }
  )pb");
  EXPECT_EQ(render(msg), R"(NAME       DISPLAY NAME   DEFAULT FIREWALL BYPASS   DESCRIPTION
gitproxy   Git Proxy      true                      Mediates Git access for bots
ssh        SSH JumpHost   false                     SSH entry point
)");
}

TEST_F(ResourceTables, AddonSourceListingWithParameters) {
  // Parameters are given as storageClass, replicas, logLevel and printed sorted by key, which
  // matters because protobuf maps have no fixed order. The two blocks are measured apart: labels
  // take 23 + 3 = 26 columns, parameter names 12 + 3 = 15.
  auto msg = parseText<v1::AddonSource>(R"pb(
    name: "mcpproxy" display_name: "MCPProxy" description: "Fronts MCP servers" icon: "mcp.svg"
    enabled: true
    ui_features: [ ADDON_UI_SECTION_INGRESS, ADDON_UI_SECTION_OTLP ]
    ui_install_settings: ADDON_UI_INSTALL_SETTING_CNPG_INSTANCE_SELECTOR
    parameters {
      key: "storageClass"
      value { type: "resource" resource_type: "StorageClass" description: "Volume class" }
    }
    parameters {
      key: "replicas"
      value { type: "int" required: true default_value: "1" description: "Number of pods" }
    }
    parameters {
      key: "logLevel"
      value { type: "string" default_value: "info" description: "Log verbosity" }
    }
  )pb");
  msg.add_ui_features(static_cast<v1::AddonUISection>(99));  // a section this client does not know yet
  // The empty line starts a new alignment block for the parameters.
  EXPECT_EQ(render(msg), R"(FIELD                     VALUE
Name                      mcpproxy
Display Name              MCPProxy
Description               Fronts MCP servers
Icon                      mcp.svg
Enabled                   true
Default Firewall Bypass   false
UI Features               ADDON_UI_SECTION_INGRESS, ADDON_UI_SECTION_OTLP, 99
UI Install Settings       ADDON_UI_INSTALL_SETTING_CNPG_INSTANCE_SELECTOR

PARAMETER      TYPE       RESOURCE TYPE   REQUIRED   DEFAULT   DESCRIPTION
logLevel       string                     false      info      Log verbosity
replicas       int                        true       1         Number of pods
storageClass   resource   StorageClass    false                Volume class
)");
}

TEST_F(ResourceTables, AddonSourceListingWithoutParameters) {
  auto msg = parseText<v1::AddonSource>(R"pb(
    name: "ssh" display_name: "SSH JumpHost" default_firewall_bypass: true
  )pb");
  // Without parameters the blank line and the second header go too. Unset UI settings leave the
  // label with padding alone, so those lines end in spaces.
  EXPECT_EQ(render(msg), R"(FIELD                     VALUE
Name                      ssh
Display Name              SSH JumpHost
Description               
Icon                      
Enabled                   false
Default Firewall Bypass   true
UI Features               
UI Install Settings       
)");
}

TEST_F(ResourceTables, UserTable) {
  auto msg = parseText<v1::ListUsersResponse>(R"pb(
    users {
      user_number: 7 uuid: "0b5c3a52-8a8e-4f6e-9c53-2f1d9a3b7c11" email: "ann@example.com"
      state: "registered" active: true
    }
    users {
      user_number: 12 uuid: "5e1f0c9d-2b7a-4d3e-8f6a-1c2b3d4e5f60" email: "zoë@example.org"
      state: "disabled"
    }
  )pb");
  // NUMBER shows the user number with a u in front, so 12 becomes u12; an unset active prints
  // false, not an empty cell.
  EXPECT_EQ(render(msg), R"(NUMBER   UUID                                   EMAIL             STATE        ACTIVE
u7       0b5c3a52-8a8e-4f6e-9c53-2f1d9a3b7c11   ann@example.com   registered   true
u12      5e1f0c9d-2b7a-4d3e-8f6a-1c2b3d4e5f60   zoë@example.org   disabled     false
)");
}

TEST_F(ResourceTables, EmptyListsPrintOnlyTheirMessage) {
  const struct {
    // Brace initialisation of the array extends the life of the temporary messages bound to these
    // references to that of cases. Building the entries through a constructor or a function would
    // leave the references dangling.
    const google::protobuf::Message& msg;
    const char* want;
  } cases[] = {
      {v1::ListBotsResponse{}, "No bots found.\n"},
      {v1::ListBotEventsResponse{}, "No events found.\n"},
      {v1::ListBackupsResponse{}, "No backups found.\n"},
      {v1::ListAddonsResponse{}, "No addons found.\n"},
      {v1::ListAddonSourcesResponse{}, "No addon sources found.\n"},
      {v1::ListUsersResponse{}, "No users found.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.msg), c.want) << c.msg.GetTypeName();
}

TEST_F(ResourceTables, IdentityTableLeavesOutFeatureToggles) {
  auto msg = parseText<v1::WhoAmIResponse>(R"pb(
    sub: "4f1c2d3e-user" email: "ann@example.com" is_admin: true can_manage_users: true
    feature_toggle { key: "beta" value: true }
  )pb");
  EXPECT_EQ(render(msg), R"(USER ID         EMAIL             IS ADMIN   CAN FIREWALL   CAN USERS
4f1c2d3e-user   ann@example.com   true       false          true
)");
}

TEST_F(ResourceTables, AuthorizationCheckTableLeavesOutConfigVersion) {
  auto msg = parseText<v1::CheckGitProxyAuthorizationResponse>(R"pb(
    error_code: "path_denied" credential_id: "cred-1" access: "read" config_version: 42
  )pb");
  // An allowed flag left unset prints false, while an unset string such as the path rule stays
  // blank but keeps its column.
  EXPECT_EQ(render(msg), R"(ALLOWED   ERROR CODE    CREDENTIAL ID   PATH RULE ID   ACCESS
false     path_denied   cred-1                         read
)");
}

TEST_F(ResourceTables, NetworkUsage) {
  auto msg = parseText<v1::GetNetworkUsageResponse>(R"pb(
    periods { workload_uid: "w1" sent_bytes: 5 }
    sent_bytes: 1048576 received_bytes: 52428800 last_measured_time: "2024-03-01T11:55:00Z"
    measurement_boundary: "2024-03-01T00:00:00Z" status: NETWORK_USAGE_STATUS_CURRENT
  )pb");
  // The totals come from the top-level fields: the 5 bytes in the period are neither added nor
  // listed, and the measurement boundary has no column.
  EXPECT_EQ(render(msg), R"(UPLOADED BYTES   DOWNLOADED BYTES   LAST MEASUREMENT       STATUS
1048576          52428800           2024-03-01T11:55:00Z   NETWORK_USAGE_STATUS_CURRENT
)");

  // An unavailable service wins over a measurement time.
  msg.set_status(v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(render(msg), "Network usage: N/A (temporarily unavailable)\n");
  msg.set_status(v1::NETWORK_USAGE_STATUS_HISTORICAL);
  // msg is reused, so the measurement time was still set in the check above. It is cleared here
  // because its absence, under a status other than unavailable, is what selects the second notice.
  msg.clear_last_measured_time();
  EXPECT_EQ(render(msg), "Network usage: N/A (no measurement available)\n");
}

TEST_F(ResourceTables, QuotaReportWithPolicyAndWorkloadRates) {
  // The workload table and the resource table follow each other directly,
  // so they share column widths.
  auto msg = parseText<v1::GetAccountQuotaResponse>(R"pb(
    network_credit_balance_bytes: 5368709120 network_refill_bytes_per_week: 10737418240
    used { bots: 2 addons: 1 cpu: "1500m" memory: "3Gi" disk: "20Gi" }
    remaining { bots: 3 addons: 4 cpu: "2500m" memory: "5Gi" disk: "80Gi" }
    allocation_weekly_budget_eur_micros: 25000000 sponsored_allocation_weekly_eur_micros: 5000000
    allocation_weekly_commitment_eur_micros: 18000000 allocation_remaining_eur_micros: 7000000
    network_policy {
      stage: NETWORK_POLICY_STAGE_HEALTHY target_bits_per_second: 0 reason: "credit above threshold"
      stage_changed_at: "2024-02-28T08:00:00Z" workload_rates_available: true
      workload_rates {
        display_name: "alpha" ingress_bits_per_second: 120000 egress_bits_per_second: 64000
        policy_owned: true observed_at: "2024-03-01T11:59:30Z" rate_known: true
      }
      workload_rates {
        display_name: "PostgreSQL — main" ingress_bits_per_second: 7 egress_bits_per_second: 8
        rate_known: false reason: "no sample yet"
      }
    }
  )pb");
  // A target of 0 prints as unlimited, and a workload whose rate is not known shows dashes in
  // place of its 7 and 8. The Stage changed line has no tab, so it cuts off the first table. In
  // the shared block, OBSERVED INGRESS BITS/SECOND is 28 characters, so 1500m and its neighbours
  // are padded to 31.
  EXPECT_EQ(render(msg), R"(CREDIT BYTES   REFILL BYTES/WEEK   STAGE                          TARGET BITS/SECOND   STALE   REASON
5368709120     10737418240         NETWORK_POLICY_STAGE_HEALTHY   unlimited            false   credit above threshold
Stage changed: 2024-02-28T08:00:00Z
WORKLOAD            OBSERVED INGRESS BITS/SECOND   OBSERVED EGRESS BITS/SECOND   POLICY OWNED   OBSERVED AT            REASON
alpha               120000                         64000                         true           2024-03-01T11:59:30Z   
PostgreSQL — main   -                              -                             false                                 no sample yet
RESOURCE            USED                           REMAINING
Bots                2                              3
Addons              1                              4
CPU                 1500m                          2500m
Memory              3Gi                            5Gi
Disk                20Gi                           80Gi
Allocation budget EUR-micros/week: 25000000; sponsored: 5000000; commitment: 18000000; remaining: 7000000
)");
}

TEST_F(ResourceTables, QuotaReportWithPolicyWithoutWorkloadRates) {
  auto msg = parseText<v1::GetAccountQuotaResponse>(R"pb(
    network_refill_bytes_per_week: 10737418240
    used { bots: 2 addons: 1 cpu: "1500m" memory: "3Gi" disk: "20Gi" }
    remaining { bots: 3 addons: 4 cpu: "2500m" memory: "5Gi" disk: "80Gi" }
    allocation_weekly_budget_eur_micros: 25000000
    allocation_weekly_commitment_eur_micros: 18000000 allocation_remaining_eur_micros: 7000000
    network_policy {
      stage: NETWORK_POLICY_STAGE_WARNING target_bits_per_second: 2000000 stale: true
      reason: "measurement stale" stage_changed_at: "2024-03-01T06:30:00+01:00"
      workload_rates { display_name: "not shown" rate_known: true }
    }
  )pb");
  // The workload rate is ignored because workload_rates_available is unset, even though rate_known
  // is true. The notice in its place has no tab, so the resource table is measured alone and
  // RESOURCE needs just 8 + 3 = 11 columns. The stage time keeps the offset it came with.
  EXPECT_EQ(render(msg), R"(CREDIT BYTES   REFILL BYTES/WEEK   STAGE                          TARGET BITS/SECOND   STALE   REASON
0              10737418240         NETWORK_POLICY_STAGE_WARNING   2000000              true    measurement stale
Stage changed: 2024-03-01T06:30:00+01:00
Live workload limits unavailable
RESOURCE   USED    REMAINING
Bots       2       3
Addons     1       4
CPU        1500m   2500m
Memory     3Gi     5Gi
Disk       20Gi    80Gi
Allocation budget EUR-micros/week: 25000000; sponsored: 0; commitment: 18000000; remaining: 7000000
)");
}

TEST_F(ResourceTables, QuotaReportWithoutPolicySharesColumnsWithResources) {
  auto msg = parseText<v1::GetAccountQuotaResponse>(R"pb(
    network_credit_balance_bytes: 5368709120 network_refill_bytes_per_week: 10737418240
    used { bots: 2 addons: 1 cpu: "1500m" memory: "3Gi" disk: "20Gi" }
    remaining { bots: 3 addons: 4 cpu: "2500m" memory: "5Gi" disk: "80Gi" }
    allocation_remaining_eur_micros: -2500000
  )pb");
  // With no policy there is no Stage changed line, so nothing ends the block: the first column
  // takes its width from CREDIT BYTES, 12 + 3 = 15, in both tables. The missing target is a dash
  // here, not unlimited, which stands for a policy whose target is 0. A negative remainder prints
  // as it is.
  EXPECT_EQ(render(msg), R"(CREDIT BYTES   REFILL BYTES/WEEK   STAGE      TARGET BITS/SECOND   STALE   REASON
5368709120     10737418240         disabled   -                    -       Enforcement disabled
RESOURCE       USED                REMAINING
Bots           2                   3
Addons         1                   4
CPU            1500m               2500m
Memory         3Gi                 5Gi
Disk           20Gi                80Gi
Allocation budget EUR-micros/week: 0; sponsored: 0; commitment: 0; remaining: -2500000
)");
}

TEST(ResourceTablesDispatch, TypesWithoutLayoutStayJSON) {
  v1::Addon addon;
  addon.mutable_meta()->set_name("pg");
  std::ostringstream out;
  auto handled = printMessageTable(addon, out);
  ASSERT_TRUE(handled.has_value());
  EXPECT_FALSE(*handled);
  EXPECT_EQ(out.str(), "");

  ASSERT_TRUE(PrintProto(out, addon, "table").has_value());
  EXPECT_EQ(out.str(), "{\n  \"meta\": {\n    \"name\": \"pg\"\n  }\n}\n");
}

// A destination whose every write fails, like a closed pipe.
class FailingBuf : public std::streambuf {
 protected:
  // Stream output reaches a buffer one character at a time through overflow or in bulk through
  // xsputn. Both must refuse, or some writes would seem to succeed.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ResourceTablesDispatch, WhichFailedWritesAreReported) {
  FailingBuf buf;
  std::ostream out(&buf);
  // Notices written outside a table are best effort.
  for (const google::protobuf::Message* msg :
       std::initializer_list<const google::protobuf::Message*>{&v1::ListBotsResponse::default_instance(),
                                                               &v1::GetBotResponse::default_instance()}) {
    // A failed write sets the stream's bad bit and nothing clears it, so later messages meet an
    // already failed stream. The result is still true, because the type was handled.
    auto handled = printMessageTable(*msg, out);
    ASSERT_TRUE(handled.has_value()) << msg->GetTypeName() << ": " << handled.error().text();
    EXPECT_TRUE(*handled);
  }
  // The network placeholder is the command's answer, and a table's flush error counts.
  v1::GetNetworkUsageResponse usage;
  // An empty usage message has no measurement time and so takes the notice path, while an empty
  // identity still lays out a table header and fails at the flush.
  v1::WhoAmIResponse whoami;
  // The casts give the braces a common element type; without them the list would hold two
  // different pointer types and not compile.
  for (const google::protobuf::Message* msg : {static_cast<const google::protobuf::Message*>(&usage),
                                               static_cast<const google::protobuf::Message*>(&whoami)}) {
    auto handled = printMessageTable(*msg, out);
    ASSERT_FALSE(handled.has_value()) << msg->GetTypeName();
    EXPECT_TRUE(handled.error().text().starts_with("write /dev/stdout: ")) << handled.error().text();
  }
}

}  // namespace
}  // namespace kelvo::output
