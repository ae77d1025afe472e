// Addons assigned to bots. An assignment belongs to the bot, as on the
// platform, where it is part of the bot's configuration: it shows in the
// bot's `addons` and `addon_statuses`, keeps the addon from being deleted
// while it stands, and goes away with the bot.

#include <algorithm>

#include "core/quote.h"
#include "sim/model/world.h"

namespace kelvo::sim {
namespace {

using kelvo::v1::Bot;

Error botNotFound(const std::string& id) { return Error::connect(Code::NotFound, "bot " + goQuote(id) + " not found"); }

// A bot is named by its name (what every command takes) or by its UID.
BotRecord* findByNameOrUid(std::vector<BotRecord>& bots, const std::string& id) {
  for (auto& b : bots)
    if (b.bot.meta().name() == id || b.bot.meta().uid() == id) return &b;
  return nullptr;
}

}  // namespace

Result<kelvo::v1::Addon> World::liveAddonRecord(const User& u, const std::string& name) {
  TRY(AddonRecord * r, liveAddon(u, name));
  return r->addon;
}

Result<Bot> World::botByNameOrUid(const User& u, const std::string& bot) {
  settle();
  if (bot.empty()) return fail(Error::connect(Code::InvalidArgument, "bot ID is required"));
  BotRecord* r = findByNameOrUid(tenant(u).bots, bot);
  if (!r) return fail(botNotFound(bot));
  return r->bot;
}

Result<void> World::assignAddon(const User& u, const std::string& bot, const std::string& addon) {
  TRY(AddonRecord * a, liveAddon(u, addon));
  if (bot.empty()) return fail(Error::connect(Code::InvalidArgument, "bot ID is required"));
  BotRecord* r = findByNameOrUid(tenant(u).bots, bot);
  if (!r) return fail(botNotFound(bot));
  if (r->transition == Transition::Deleting)
    return fail(Error::connect(Code::FailedPrecondition, "bot " + goQuote(r->bot.meta().name()) + " is being deleted"));
  Bot& b = r->bot;
  const std::string& name = a->addon.meta().name();
  if (std::any_of(b.addons().begin(), b.addons().end(), [&](const auto& x) { return x.name() == name; })) return {};
  auto* added = b.add_addons();
  added->set_name(name);
  added->set_assignment_owner(u.email);
  (*b.mutable_addon_statuses())[name] = "Assigned";
  bump();
  return {};
}

Result<void> World::unassignAddon(const User& u, const std::string& bot, const std::string& addon) {
  TRY(AddonRecord * a, liveAddon(u, addon));
  if (bot.empty()) return fail(Error::connect(Code::InvalidArgument, "bot ID is required"));
  BotRecord* r = findByNameOrUid(tenant(u).bots, bot);
  if (!r) return fail(botNotFound(bot));
  Bot& b = r->bot;
  const std::string& name = a->addon.meta().name();
  auto* list = b.mutable_addons();
  auto it = std::find_if(list->begin(), list->end(), [&](const auto& x) { return x.name() == name; });
  if (it == list->end()) return {};
  list->erase(it);
  b.mutable_addon_statuses()->erase(name);
  bump();
  return {};
}

std::vector<Bot> World::botsAssignedTo(const User& u, const std::string& addon) {
  settle();
  std::vector<Bot> out;
  for (const auto& r : tenant(u).bots) {
    const auto& as = r.bot.addons();
    if (std::any_of(as.begin(), as.end(), [&](const auto& x) { return x.name() == addon; })) out.push_back(r.bot);
  }
  return out;
}

}  // namespace kelvo::sim
