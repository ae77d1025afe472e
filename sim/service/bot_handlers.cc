/*
 * Connects the bot and backup procedures to the World. Each handler passes the caller's account
 * along with the request's fields, moves any result into the response, and lets an error end the
 * call early. A single bot is addressed by name and namespace together. Changes answer with an
 * empty message, so a client has to read again to see the new state.
 */
#include "sim/service/handlers.h"

namespace kelvo::sim {

namespace v1 = kelvo::v1;

void registerBotHandlers(ConnectServer& server, World& world) {
  // Capturing w by reference binds to the World itself and not to this local name, so the handlers
  // stay valid after registration returns, as long as the World lives.
  World& w = world;
  server.handle(
      "kelvo.v1.KelvoService.ListBots", [&w](const Call& c, const v1::ListBotsRequest&) -> Result<v1::ListBotsResponse> {
        v1::ListBotsResponse r;
        for (auto& b : w.listBots(callerUser(w, c))) *r.add_bots() = std::move(b);
        return r;
      });
  server.handle(
      "kelvo.v1.KelvoService.GetBot", [&w](const Call& c, const v1::GetBotRequest& q) -> Result<v1::GetBotResponse> {
        // A failed lookup returns here, so no response without a bot goes out as a success.
        TRY(auto bot, w.getBot(callerUser(w, c), q.name(), q.namespace_()));
        v1::GetBotResponse r;
        *r.mutable_bot() = std::move(bot);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CreateBot",
      [&w](const Call& c, const v1::CreateBotRequest& q) -> Result<v1::CreateBotResponse> {
        TRY_VOID(w.createBot(callerUser(w, c), q));
        return v1::CreateBotResponse{};
      });
  server.handle("kelvo.v1.KelvoService.UpdateBot",
      [&w](const Call& c, const v1::UpdateBotRequest& q) -> Result<v1::UpdateBotResponse> {
        TRY_VOID(w.updateBot(callerUser(w, c), q));
        return v1::UpdateBotResponse{};
      });
  server.handle("kelvo.v1.KelvoService.DeleteBot",
      [&w](const Call& c, const v1::DeleteBotRequest& q) -> Result<v1::DeleteBotResponse> {
        TRY_VOID(w.deleteBot(callerUser(w, c), q.name(), q.namespace_()));
        return v1::DeleteBotResponse{};
      });
  server.handle("kelvo.v1.KelvoService.UpgradeBot",
      [&w](const Call& c, const v1::UpgradeBotRequest& q) -> Result<v1::UpgradeBotResponse> {
        TRY_VOID(w.upgradeBot(callerUser(w, c), q.name(), q.namespace_()));
        return v1::UpgradeBotResponse{};
      });
  server.handle("kelvo.v1.KelvoService.ListBotEvents",
      [&w](const Call& c, const v1::ListBotEventsRequest& q) -> Result<v1::ListBotEventsResponse> {
        // The events go into a local first, so that an error can return before a response exists
        // and the items can be moved out below.
        TRY(auto events, w.botEvents(callerUser(w, c), q.name(), q.namespace_()));
        v1::ListBotEventsResponse r;
        for (auto& e : events) *r.add_events() = std::move(e);
        return r;
      });

  server.handle("kelvo.v1.KelvoService.ListBackups",
      [&w](const Call& c, const v1::ListBackupsRequest& q) -> Result<v1::ListBackupsResponse> {
        v1::ListBackupsResponse r;
        // Listing goes by addon ID, while creating takes a target namespace and deleting takes a
        // backup's name.
        for (auto& b : w.listBackups(callerUser(w, c), q.addon_id())) *r.add_backups() = std::move(b);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CreateBackup",
      [&w](const Call& c, const v1::CreateBackupRequest& q) -> Result<v1::CreateBackupResponse> {
        // The answer carries nothing about the new backup, not even its name.
        TRY_VOID(w.createBackup(callerUser(w, c), q.target_namespace()));
        return v1::CreateBackupResponse{};
      });
  server.handle("kelvo.v1.KelvoService.DeleteBackup",
      [&w](const Call& c, const v1::DeleteBackupRequest& q) -> Result<v1::DeleteBackupResponse> {
        TRY_VOID(w.deleteBackup(callerUser(w, c), q.name()));
        return v1::DeleteBackupResponse{};
      });
}

}  // namespace kelvo::sim
