/*
 * Pins the words shown for a bot's dashboard and for its firewall. Tables of cases fill a fresh
 * Bot message and compare the text that comes back. In both, one input outranks another: a stop
 * hides reachability, and an egress opening that is still ahead hides learning mode. The firewall
 * word depends on the time, which the table passes in, while the last test leaves it to the clock.
 */
#include "output/bot_status.h"

#include <gtest/gtest.h>

#include "table_test_support.h"

namespace kelvo::output {
namespace {

using testing::timeAt;

struct DashboardCase {
  const char* phase;
  const char* lifecycle;
  bool reachable;
  const char* want;
};

TEST(BotDashboardStatus, StoppedWinsOverReachability) {
  // The rows that pair a stop with reachable set to true check the order of the tests: looking at
  // reachability first would give "Reachable".
  const DashboardCase cases[] = {
      {"stopped", "", true, "Stopped"},
      {"STOPPED", "Running", true, "Stopped"},  // phase in any letter case
      {"sToPpEd", "", false, "Stopped"},
      {"Running", "Stopped", true, "Stopped"},   // lifecycle exactly "Stopped"
      {"Running", "Stopping", true, "Stopped"},  // or "Stopping"
      {"Running", "stopped", true, "Reachable"},  // lifecycle is case-sensitive
      {"Running", "STOPPING", false, "Unreachable"},
      {"stopped ", "", true, "Reachable"},  // no trimming
      {"Stopping", "", true, "Reachable"},  // only the lifecycle knows "Stopping"
      {"Running", "Running", true, "Reachable"},
      {"", "", false, "Unreachable"},
  };
  for (const auto& c : cases) {
    kelvo::v1::Bot bot;
    bot.set_phase(c.phase);
    bot.set_lifecycle_state(c.lifecycle);
    bot.set_dashboard_reachable(c.reachable);
    EXPECT_EQ(botDashboardStatus(bot), c.want) << "phase=" << c.phase << " lifecycle=" << c.lifecycle;
  }
}

struct FirewallCase {
  const char* until;
  bool learning;
  const char* want;
};

TEST(BotFirewallStatus, BypassOnlyWhileTheOpeningLiesAhead) {
  // A fixed time makes the rows around noon repeatable. One nanosecond after it is still a bypass
  // and the exact instant is not, so the comparison is strict and has to keep nanoseconds.
  const Time now = timeAt("2024-03-01T12:00:00Z");
  // Offsets are applied before comparing: 07:30:00.25-05:00 is 12:30:00.25 UTC, half an hour
  // ahead, hence "Bypass". Text that does not parse counts as no opening at all and raises no
  // error; learning mode then decides between "Autodiscovery" and "Active".
  const FirewallCase cases[] = {
      {"", false, "Active"},
      {"", true, "Autodiscovery"},
      {"2024-03-01T12:30:00Z", false, "Bypass"},
      {"2024-03-01T12:30:00Z", true, "Bypass"},  // whatever learning mode says
      {"2024-03-01T11:59:59Z", true, "Autodiscovery"},
      {"2024-03-01T11:59:59Z", false, "Active"},
      {"2024-03-01T12:00:00Z", false, "Active"},  // not after now
      {"2024-03-01T12:00:00.000000001Z", false, "Bypass"},
      {"2024-03-01T11:59:59.999999999Z", false, "Active"},
      {"2024-03-01T13:30:00+01:00", false, "Bypass"},  // 12:30 UTC
      {"2024-03-01T12:30:00+01:00", false, "Active"},  // 11:30 UTC
      {"2024-03-01T07:30:00.25-05:00", false, "Bypass"},
      {"9999-12-31T23:59:59Z", false, "Bypass"},  // "forever"
      {"0001-01-01T00:00:00Z", true, "Autodiscovery"},
      {"2099-01-01T00:00:00", true, "Autodiscovery"},  // no zone: does not parse
      {"2099-01-01 00:00:00Z", false, "Active"},
      {"2099-02-30T00:00:00Z", false, "Active"},  // day out of range
      {"tomorrow", true, "Autodiscovery"},
  };
  for (const auto& c : cases) {
    kelvo::v1::Bot bot;
    bot.set_egress_open_until(c.until);
    bot.set_learning_mode(c.learning);
    EXPECT_EQ(botFirewallStatus(bot, now), c.want) << "until=" << c.until << " learning=" << c.learning;
  }
}

TEST(BotFirewallStatus, UsesTheInjectedClockElseTheRealOne) {
  kelvo::v1::Bot bot;
  bot.set_egress_open_until("2200-01-01T00:00:00Z");
  EXPECT_EQ(botFirewallStatus(bot), "Bypass");  // the real clock
  {
    // The pinned time lies five months past the opening, which turns the same bot from "Bypass" to
    // "Active". The braces matter: the pin ends with this scope.
    testing::PinnedClock clock("2200-06-01T00:00:00Z");
    EXPECT_EQ(botFirewallStatus(bot), "Active");
  }
  // The same answer as before the block shows that the real clock is back in use.
  EXPECT_EQ(botFirewallStatus(bot), "Bypass");
  bot.set_egress_open_until("2000-01-01T00:00:00Z");
  EXPECT_EQ(botFirewallStatus(bot), "Active");
}

}  // namespace
}  // namespace kelvo::output
