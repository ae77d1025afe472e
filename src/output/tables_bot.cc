// Bot layouts: the bot table, the bot listing and the event table.

#include <ostream>
#include <string>

#include "kelvo/v1/api.pb.h"
#include "output/bot_status.h"
#include "output/resource_tables.h"
#include "output/table_cells.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

using kelvo::v1::Bot;

// Drawn record by record: a listing of thousands of bots is printed from the
// answer's body without decoding all of it at once.
Result<void> renderBots(Records<Bot>& bots, std::ostream& out) {
  const Bot* bot = bots.next();
  if (bot == nullptr) {
    (void)writeLine(out, "No bots found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"NAME", "NAMESPACE", "CHART", "PHASE", "LIFECYCLE", "DASHBOARD", "FIREWALL", "SERVICE URL"});
  for (; bot != nullptr; bot = bots.next()) {
    writeRow(tw, {bot->meta().name(), bot->meta().namespace_(), bot->chart_name(), bot->phase(),
                  bot->lifecycle_state(), botDashboardStatus(*bot), botFirewallStatus(*bot), bot->service_url()});
  }
  return tw.flush();
}

std::string addonsText(const Bot& bot) {
  std::string text;
  for (const auto& addon : bot.addons()) {
    if (!text.empty()) text += ", ";
    text += addon.name();
    if (addon.superuser()) text += " (superuser)";
  }
  return text;
}

// The field/value listing of one bot; a response without a bot is not an
// error, the user just sees that there is none.
Result<void> renderBotStatus(const Bot* bot, std::ostream& out) {
  if (bot == nullptr) {
    (void)writeLine(out, "Bot not found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"FIELD", "VALUE"});
  writeRow(tw, {"Name", bot->meta().name()});
  writeRow(tw, {"Namespace", bot->meta().namespace_()});
  writeRow(tw, {"Display Name", bot->meta().display_name()});
  writeRow(tw, {"Chart", bot->chart_name() + " (" + bot->chart_version() + ")"});
  writeRow(tw, {"Phase", bot->phase()});
  writeRow(tw, {"Lifecycle State", bot->lifecycle_state()});
  writeRow(tw, {"Dashboard", botDashboardStatus(*bot)});
  writeRow(tw, {"Firewall", botFirewallStatus(*bot)});
  if (bot->has_helm_release_health()) {
    const auto& health = bot->helm_release_health();
    writeRow(tw, {"Helm Phase", health.phase() + " (reason: " + health.reason() + ")"});
  }
  if (!bot->service_url().empty()) writeRow(tw, {"Service URL", bot->service_url()});
  if (!bot->addons().empty()) writeRow(tw, {"Addons", addonsText(*bot)});
  return tw.flush();
}

Result<void> renderEvents(const kelvo::v1::ListBotEventsResponse& msg, std::ostream& out) {
  if (msg.events().empty()) {
    (void)writeLine(out, "No events found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"TYPE", "REASON", "LAST SEEN", "SOURCE", "MESSAGE"});
  for (const auto& event : msg.events()) {
    const std::string& lastSeen = event.last_time().empty() ? event.first_time() : event.last_time();
    writeRow(tw, {event.type(), event.reason(), lastSeen, event.source(), event.message()});
  }
  return tw.flush();
}

Result<void> renderBot(const Bot& bot, std::ostream& out) { return renderBotStatus(&bot, out); }

Result<void> renderGetBot(const kelvo::v1::GetBotResponse& msg, std::ostream& out) {
  return renderBotStatus(msg.has_bot() ? &msg.bot() : nullptr, out);
}

// What renderBots reads of a bot, with what botDashboardStatus and
// botFirewallStatus read: a listing decodes these fields only.
constexpr int kBotListingReads[] = {
    Bot::kMetaFieldNumber,           Bot::kPhaseFieldNumber,          Bot::kServiceUrlFieldNumber,
    Bot::kChartNameFieldNumber,      Bot::kLifecycleStateFieldNumber, Bot::kDashboardReachableFieldNumber,
    Bot::kEgressOpenUntilFieldNumber, Bot::kLearningModeFieldNumber,
};

}  // namespace

std::span<const TableLayout> botTables() {
  static constexpr TableLayout kLayouts[] = {
      recordLayoutOf<kelvo::v1::ListBotsResponse, Bot, renderBots>(kBotListingReads),
      layoutOf<Bot, renderBot>(),
      layoutOf<kelvo::v1::GetBotResponse, renderGetBot>(),
      layoutOf<kelvo::v1::ListBotEventsResponse, renderEvents>(),
  };
  return kLayouts;
}

}  // namespace kelvo::output
