/*
 * Answers quota, budget and network usage calls by finding the caller's account and handing it to
 * the World, whose result or error goes back unchanged.
 */
#include <algorithm>

#include "sim/oauth/oauth_server.h"
#include "sim/service/handlers.h"

namespace kelvo::sim {

namespace v1 = kelvo::v1;

void registerAccountHandlers(ConnectServer& server, World& world) {
  // The handlers refer to the World itself, so it must outlive the server they are registered
  // with.
  World& w = world;
  server.handle("kelvo.v1.KelvoService.GetAccountQuota",
      [&w](const Call& c, const v1::GetAccountQuotaRequest&) -> Result<v1::GetAccountQuotaResponse> {
        return w.quota(callerUser(w, c));
      });
  server.handle("kelvo.v1.KelvoService.UpdateAccountBudget",
      [&w](const Call& c, const v1::UpdateAccountBudgetRequest& q) -> Result<v1::GetAccountQuotaResponse> {
        // Spending changes need the optional permission the consent page leaves unticked.
        const auto& s = c.caller.scopes;
        // The whole scope string has to match, so an empty list is refused, and this happens
        // before the World is asked to change anything.
        if (std::find(s.begin(), s.end(), kOptionalScope) == s.end())
          return fail(Error::connect(Code::PermissionDenied,
                                     "changing spending limits needs the purchase_limits permission; sign in again "
                                     "and allow it on the consent page"));
        return w.updateBudget(callerUser(w, c), q);
      });
  server.handle("kelvo.v1.KelvoService.GetNetworkUsage",
      [&w](const Call& c, const v1::GetNetworkUsageRequest& q) -> Result<v1::GetNetworkUsageResponse> {
        return w.networkUsage(callerUser(w, c), q.start_time(), q.end_time());
      });
}

}  // namespace kelvo::sim
