#include "sim/app.h"

#include "kelvo/v1/admin.pb.h"
#include "kelvo/v1/api.pb.h"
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

}  // namespace

struct Simulator::Impl {
  SimOptions opts;
  ConnectServer connect{serviceNames(), ConnectHooks{}};
  Router router;
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Simulator::~Simulator() = default;

Result<std::unique_ptr<Simulator>> Simulator::create(const SimOptions& opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  Impl* p = impl.get();
  p->router.fallback([p](const HttpRequest& req) {
    if (ConnectServer::looksLikeProcedure(req.path)) return p->connect.serve(req);
    return HttpResponse::text(404, "404 page not found\n");
  });
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

HttpResponse Simulator::handle(const HttpRequest& req) { return impl_->router.route(req); }

Result<void> Simulator::shutdown() { return {}; }

}  // namespace kelvo::sim
