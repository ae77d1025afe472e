#pragma once
// The HTTP/1.1 server of kelvo-sim: keep-alive connections, optional TLS,
// a cap on request bodies, answers that may be delayed or dropped on purpose,
// and a graceful stop. Every request goes to one handler (the route table);
// the networking library stays inside the implementation file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "sim/server/http.h"
#include "sim/server/websocket_channel.h"

namespace kelvo::sim {

struct ServerOptions {
  std::string host = "127.0.0.1";  // an IP address or "localhost"
  uint16_t port = 0;               // 0 picks a free port
  std::string tls_cert_file;       // PEM chain; with tls_key_file turns on HTTPS
  std::string tls_key_file;
  size_t body_limit = 4 * 1024 * 1024;
  // Closes a connection that sends nothing for this long.
  std::chrono::seconds idle_timeout{120};
  // How long a stop waits for answers in progress before it cuts them off.
  std::chrono::milliseconds stop_grace{2000};
  bool stop_on_signals = false;  // SIGINT and SIGTERM stop the server
};

class HttpServer {
 public:
  // Binds the listener; the server does not serve until run(). WebSocket
  // upgrade requests go to `upgrade` first, when there is one.
  static Result<std::unique_ptr<HttpServer>> listen(const ServerOptions& opts, HttpHandler handler,
                                                    UpgradeHandler upgrade = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT" (https with TLS): the address and port the
  // socket is bound to, the port picked for port 0 included; a wildcard
  // address shows as itself ("http://0.0.0.0:PORT", "http://[::]:PORT").
  std::string baseUrl() const;
  // For a wildcard address, which interfaces that is ("every IPv4
  // interface"); empty for one address.
  std::string reach() const;

  // Serves on the calling thread until stop() or a stop signal.
  void run();
  // Stops accepting, closes idle connections and lets answers in progress
  // finish within the grace period. Safe from any thread.
  void stop();

  struct Impl;  // the networking state; public only for the implementation file

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::sim
