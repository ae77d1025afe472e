#pragma once
// The procedures of the platform service, one registration function per
// group. Each handler turns a request into calls on the World and the result
// into a response; the rules live in the model. A procedure without a
// handler answers `unimplemented` on its own.

#include "sim/model/world.h"
#include "sim/server/connect.h"

namespace kelvo::sim {

void registerIdentityHandlers(ConnectServer& server, World& world);  // WhoAmI, ListUsers
void registerBotHandlers(ConnectServer& server, World& world);       // bots and backups
void registerAccountHandlers(ConnectServer& server, World& world);   // quota, budgets, network usage
void registerAddonHandlers(ConnectServer& server, World& world);     // addon sources and addons
// An MCP proxy addon's configuration; its upstreams take `upstream_connect_time`
// (on `clock`) to connect.
void registerMcpProxyHandlers(ConnectServer& server, World& world, const SimClock& clock,
                              std::chrono::milliseconds upstream_connect_time);
void registerGitProxyHandlers(ConnectServer& server, World& world);  // a Git proxy addon's configuration
void registerSshHandlers(ConnectServer& server, World& world);       // an SSH jump host addon's keys and bots

// The account behind a call (the authenticator has checked that it exists).
const User& callerUser(World& world, const Call& call);

// The answer's record of an addon change: the request's own idempotency key
// and request ID win; a client that leaves them empty sends the same values
// as headers. `configVersion` is the addon's version after the change.
template <class Req>
kelvo::v1::MutationMetadata mutationMetadata(const Call& call, const Req& req, int64_t configVersion) {
  kelvo::v1::MutationMetadata out;
  out.set_idempotency_key(req.idempotency_key().empty() ? call.idempotency_key : req.idempotency_key());
  out.set_request_id(req.request_id().empty() ? call.request_id : req.request_id());
  out.set_config_version(configVersion);
  return out;
}

// The whole answer of a change that returns nothing but its record.
template <class Req>
kelvo::v1::MutationResponse mutationResponse(const Call& call, const Req& req, int64_t configVersion) {
  kelvo::v1::MutationResponse out;
  *out.mutable_mutation() = mutationMetadata(call, req, configVersion);
  return out;
}

}  // namespace kelvo::sim
