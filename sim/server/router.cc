/*
 * Dispatches a request by scanning the registered routes in order, so the first of two equal exact
 * paths wins.
 */
#include "sim/server/router.h"

namespace kelvo::sim {

HttpResponse Router::route(const HttpRequest& req) const {
  for (const auto& [path, h] : exact_)
    if (req.path == path) return h(req);
  const HttpHandler* best = nullptr;
  size_t best_len = 0;
  for (const auto& [p, h] : prefix_) {
    // With >=, the later of two equal prefixes wins; "/a/b" (4) beats "/a" (2), and "/a" also
    // matches "/ab".
    if (req.path.starts_with(p) && p.size() >= best_len) {
      best = &h;
      best_len = p.size();
    }
  }
  if (best) return (*best)(req);
  if (fallback_) return fallback_(req);
  return HttpResponse::text(404, "404 page not found\n");
}

HttpResponse methodNotAllowed(std::string allow) {
  HttpResponse r = HttpResponse::text(405, "method not allowed\n");
  r.set("Allow", std::move(allow));
  return r;
}

}  // namespace kelvo::sim
