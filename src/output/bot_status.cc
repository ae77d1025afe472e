#include "output/bot_status.h"

#include "core/strings_fold.h"
#include "output/clock.h"

namespace kelvo::output {

std::string_view botDashboardStatus(const kelvo::v1::Bot& bot) {
  // The phase comes from the cluster in whatever case the chart reports it;
  // the lifecycle state is the platform's own word and is compared exactly.
  const std::string& lifecycle = bot.lifecycle_state();
  if (asciiEqualFold(bot.phase(), "stopped") || lifecycle == "Stopped" || lifecycle == "Stopping") return "Stopped";
  return bot.dashboard_reachable() ? "Reachable" : "Unreachable";
}

std::string_view botFirewallStatus(const kelvo::v1::Bot& bot, const Time& now) {
  if (!bot.egress_open_until().empty()) {
    auto until = Time::parseRFC3339(bot.egress_open_until());
    if (until && until->after(now)) return "Bypass";
  }
  return bot.learning_mode() ? "Autodiscovery" : "Active";
}

std::string_view botFirewallStatus(const kelvo::v1::Bot& bot) { return botFirewallStatus(bot, currentTime()); }

}  // namespace kelvo::output
