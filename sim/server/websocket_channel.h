#pragma once
// A WebSocket connection as the routes of kelvo-sim see it once the server
// has accepted the upgrade: blocking calls for a handler running on its own
// thread, with no networking types. One reader and one writer may use it at
// the same time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "sim/server/http.h"

namespace kelvo::sim {

struct WebSocketFrame {
  bool binary = false;
  std::string data;
};

class WebSocketChannel {
 public:
  virtual ~WebSocketChannel() = default;
  // The next complete message; fails once the peer closed or the connection
  // broke. Pings are answered and a close is echoed meanwhile.
  virtual Result<WebSocketFrame> read() = 0;
  virtual Result<void> write(std::string_view data, bool binary) = 0;
  // Sends a close frame with `code` (the closing handshake).
  virtual Result<void> close(uint16_t code) = 0;
  // Stops answering for good: whatever arrives is dropped unread, so no
  // data, pong or close goes back, until the peer closes the connection or
  // the server stops. A dead service, as a client's keepalive must see it.
  virtual void ignorePeer() = 0;
};

// What a route does with an upgrade request: refuse it with an answer, or
// accept it and run the session on a thread of its own.
using WebSocketSession = std::function<void(WebSocketChannel&)>;
using UpgradeResult = std::variant<HttpResponse, WebSocketSession>;
// nullopt: not an upgrade this route serves; the request goes to the plain
// handler.
using UpgradeHandler = std::function<std::optional<UpgradeResult>(const HttpRequest&)>;

}  // namespace kelvo::sim
