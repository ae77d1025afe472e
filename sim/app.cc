#include "sim/app.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "kelvo/v1/admin.pb.h"
#include "kelvo/v1/api.pb.h"
#include "sim/model/clock.h"
#include "sim/model/users.h"
#include "sim/oauth/oauth_server.h"
#include "sim/oauth/token_store.h"
#include "sim/server/connect.h"
#include "sim/server/router.h"

namespace kelvo::sim {
namespace {

// Names the services after touching one message of each schema file, so the
// linker keeps the generated code that registers their descriptors.
std::vector<std::string> serviceNames() {
  (void)kelvo::v1::ListBotsRequest::descriptor();
  (void)kelvo::v1::ListUsersRequest::descriptor();
  return {"kelvo.v1.KelvoService", "kelvo.v1.AdminService"};
}

std::string bearerToken(const HttpRequest& req) {
  std::string h = req.header("authorization");
  if (h.size() < 7) return {};
  std::string scheme = h.substr(0, 7);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  size_t start = h.find_first_not_of(' ', 7);
  return start == std::string::npos ? std::string{} : h.substr(start);
}

}  // namespace

struct Simulator::Impl {
  explicit Impl(const SimOptions& o)
      : opts(o),
        users(UserDirectory::seeded()),
        tokens(clock, TokenStore::Options{.access_ttl = o.token_ttl,
                                          .device_ttl = o.device_code_ttl,
                                          .device_interval = o.device_interval}),
        oauth(clock, tokens, users, OAuthServer::Options{o.auto_approve, o.user}),
        connect(serviceNames(), ConnectHooks{.authenticate = [this](const HttpRequest& r,
                                                                    const google::protobuf::MethodDescriptor& m) {
                  return authenticate(r, m);
                }}) {}

  Result<Caller> authenticate(const HttpRequest& req, const google::protobuf::MethodDescriptor& method) {
    std::string token = bearerToken(req);
    if (token.empty()) return fail(Error::connect(Code::Unauthenticated, "missing bearer token"));
    auto info = tokens.authenticate(token);
    if (!info) return fail(Error::connect(Code::Unauthenticated, "invalid or expired access token"));
    const User* u = users.byId(info->user_id);
    if (!u || !u->active) return fail(Error::connect(Code::Unauthenticated, "the account is not active"));
    if (method.service()->name() == "AdminService" && !u->is_admin)
      return fail(Error::connect(Code::PermissionDenied, "administrator rights are required"));
    return Caller{u->id, u->email, u->is_admin, info->scopes};
  }

  HttpResponse versionDocument(const HttpRequest& req) {
    if (req.method != "GET" && req.method != "HEAD") return methodNotAllowed("GET, HEAD");
    if (opts.release_version.empty()) return HttpResponse::text(404, "404 page not found\n");
    nlohmann::json body = {{"version", opts.release_version}, {"download_url", opts.download_url}};
    return HttpResponse::json(200, body.dump());
  }

  SimOptions opts;
  SimClock clock;
  UserDirectory users;
  TokenStore tokens;
  OAuthServer oauth;
  ConnectServer connect;
  Router router;
  std::mutex mu;  // one request at a time sees and changes the state
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Simulator::~Simulator() = default;

Result<std::unique_ptr<Simulator>> Simulator::create(const SimOptions& opts) {
  auto impl = std::make_unique<Impl>(opts);
  Impl* p = impl.get();
  if (!opts.user.empty() && !p->users.byEmail(opts.user)) p->users.add(opts.user);
  if (!opts.user.empty() && !p->users.byEmail(opts.user)->active)
    return failf("--user {}: the account is not active", opts.user);

  p->oauth.addRoutes(p->router);
  p->router.exact("/downloads/version.json", [p](const HttpRequest& r) { return p->versionDocument(r); });
  p->router.fallback([p](const HttpRequest& req) {
    if (ConnectServer::looksLikeProcedure(req.path)) return p->connect.serve(req);
    return HttpResponse::text(404, "404 page not found\n");
  });
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

HttpResponse Simulator::handle(const HttpRequest& req) {
  std::lock_guard lock(impl_->mu);
  return impl_->router.route(req);
}

Result<void> Simulator::shutdown() { return {}; }

}  // namespace kelvo::sim
