/*
 * Connects the addon procedures to the World and wraps what comes back in a response. Listings
 * move their items into the answer, while a change that fails hands its error back before a
 * response is built.
 */
#include "sim/service/handlers.h"

namespace kelvo::sim {

namespace v1 = kelvo::v1;

void registerAddonHandlers(ConnectServer& server, World& world) {
  World& w = world;
  // The Call goes unused here, so the list of sources does not depend on who asks.
  server.handle("kelvo.v1.KelvoService.ListAddonSources",
      [&w](const Call&, const v1::ListAddonSourcesRequest&) -> Result<v1::ListAddonSourcesResponse> {
        v1::ListAddonSourcesResponse r;
        for (auto& s : w.addonSources()) *r.add_sources() = std::move(s);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.ListAddons",
      [&w](const Call& c, const v1::ListAddonsRequest&) -> Result<v1::ListAddonsResponse> {
        v1::ListAddonsResponse r;
        // Moving leaves the items hollow, so the loop needs listAddons() to hand out a list the
        // handler may consume.
        for (auto& a : w.listAddons(callerUser(w, c))) *r.add_addons() = std::move(a);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.CreateAddon",
      [&w](const Call& c, const v1::CreateAddonRequest& q) -> Result<v1::CreateAddonResponse> {
        TRY(auto addon, w.createAddon(callerUser(w, c), q));
        v1::CreateAddonResponse r;
        *r.mutable_addon() = std::move(addon);
        return r;
      });
  server.handle("kelvo.v1.KelvoService.UpdateAddon",
      [&w](const Call& c, const v1::UpdateAddonRequest& q) -> Result<v1::UpdateAddonResponse> {
        // The answer to an update is an empty message, so success alone tells the client that it
        // worked.
        TRY_VOID(w.updateAddon(callerUser(w, c), q));
        return v1::UpdateAddonResponse{};
      });
  server.handle("kelvo.v1.KelvoService.DeleteAddon",
      [&w](const Call& c, const v1::DeleteAddonRequest& q) -> Result<v1::DeleteAddonResponse> {
        TRY_VOID(w.deleteAddon(callerUser(w, c), q.name()));
        return v1::DeleteAddonResponse{};
      });
  server.handle("kelvo.v1.KelvoService.UpgradeAddon",
      [&w](const Call& c, const v1::UpgradeAddonRequest& q) -> Result<v1::UpgradeAddonResponse> {
        TRY_VOID(w.upgradeAddon(callerUser(w, c), q.name()));
        return v1::UpgradeAddonResponse{};
      });
}

}  // namespace kelvo::sim
