#pragma once
// The simulator as one object: the platform state, the OAuth server, the
// Connect services, the release metadata and the test-control API behind one
// request handler. main.cc puts it behind the HTTP server; tests can call
// handle() directly.

#include <memory>
#include <optional>

#include "core/error.h"
#include "sim/options.h"
#include "sim/server/http.h"
#include "sim/server/websocket_channel.h"

namespace kelvo::sim {

class Simulator {
 public:
  static Result<std::unique_ptr<Simulator>> create(const SimOptions& opts);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  HttpResponse handle(const HttpRequest& req);
  // WebSocket upgrades: the terminal of a bot or addon. nullopt for paths
  // that are not WebSocket endpoints.
  std::optional<UpgradeResult> upgrade(const HttpRequest& req);
  // Writes the state file one last time (when there is one).
  Result<void> shutdown();

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::sim
