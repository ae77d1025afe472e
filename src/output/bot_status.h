#pragma once
// The two status words that the bot table and the bot listing derive from a
// bot's fields, so both views always agree on what "stopped" or "bypassed"
// means.

#include <string_view>

#include "core/time.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::output {

// "Stopped" for a stopped phase (any letter case) or a lifecycle state of
// exactly "Stopped"/"Stopping"; otherwise "Reachable" or "Unreachable".
std::string_view botDashboardStatus(const kelvo::v1::Bot& bot);

// "Bypass" while egress_open_until (RFC 3339) lies after `now`; otherwise
// "Autodiscovery" in learning mode and "Active" without. A time that does
// not parse counts as no bypass.
std::string_view botFirewallStatus(const kelvo::v1::Bot& bot, const Time& now);
// The same against currentTime().
std::string_view botFirewallStatus(const kelvo::v1::Bot& bot);

}  // namespace kelvo::output
