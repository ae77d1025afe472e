/*
 * Answers two read-only procedures by copying user records from the shared World into protobuf
 * messages, and supplies the lookup from an authenticated call to its user that other handler
 * groups also rely on.
 */
#include "kelvo/v1/admin.pb.h"
#include "sim/service/handlers.h"

namespace kelvo::sim {

namespace v1 = kelvo::v1;

// The reference is to the record that byId found, not to a copy, so fetch it again for each call
// instead of keeping it.
const User& callerUser(World& world, const Call& call) {
  const User* u = world.users().byId(call.caller.user_id);
  // The authenticator has just found this user; anything else is a bug here.
  if (!u) throw std::logic_error("authenticated caller without an account");
  return *u;
}

void registerIdentityHandlers(ConnectServer& server, World& world) {
  server.handle(
      "kelvo.v1.KelvoService.WhoAmI", [&world](const Call& c, const v1::WhoAmIRequest&) -> Result<v1::WhoAmIResponse> {
        const User& u = callerUser(world, c);
        v1::WhoAmIResponse r;
        r.set_sub(u.id);
        r.set_email(u.email);
        r.set_is_admin(u.is_admin);
        r.set_can_manage_firewall(u.can_manage_firewall);
        r.set_can_manage_users(u.can_manage_users);
        // Indexing the protobuf map inserts the entry, so a toggle is sent whatever its value is.
        for (const auto& [k, v] : u.feature_toggle) (*r.mutable_feature_toggle())[k] = v;
        return r;
      });

  server.handle("kelvo.v1.AdminService.ListUsers",
      [&world](const Call&, const v1::ListUsersRequest&) -> Result<v1::ListUsersResponse> {
        v1::ListUsersResponse r;
        for (const auto& u : world.users().all()) {
          auto* out = r.add_users();
          out->set_uuid(u.id);
          out->set_user_number(u.number);
          out->set_email(u.email);
          out->set_state(u.state);
          out->set_active(u.active);
        }
        return r;
      });
}

}  // namespace kelvo::sim
