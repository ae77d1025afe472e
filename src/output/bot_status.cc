#include "output/bot_status.h"

#include "output/clock.h"

namespace kelvo::output {
namespace {

bool equalsLowerASCII(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view botDashboardStatus(const kelvo::v1::Bot& bot) {
  // The phase comes from the cluster in whatever case the chart reports it;
  // the lifecycle state is the platform's own word and is compared exactly.
  const std::string& lifecycle = bot.lifecycle_state();
  if (equalsLowerASCII(bot.phase(), "stopped") || lifecycle == "Stopped" || lifecycle == "Stopping") return "Stopped";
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
