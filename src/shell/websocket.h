#pragma once
// A WebSocket client connection (RFC 6455) for the remote terminal: ws and
// wss with certificate verification, one extra request header on the opening
// handshake, an HTTP proxy reached through a CONNECT tunnel, and blocking
// read and write calls so that one reader task and one writer task can share
// the connection without a lock. Pings are answered and a peer's close frame
// is echoed while reading. The networking library stays in the .cc file.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace kelvo::shell {

struct WebSocketMessage {
  bool binary = false;
  std::string data;
};

// The HTTP answer of a service that refused the upgrade.
struct HandshakeRefusal {
  std::string status;  // code and reason phrase: "403 Forbidden"
  std::string body;    // at most the first 1024 bytes
};

// Why a dial failed, with the refusing answer when there was one.
struct DialFailure {
  Error error;
  std::optional<HandshakeRefusal> refusal;
};

struct DialOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the handshake
  std::optional<std::string> proxy;  // proxy URL ("http://host:port"), or direct
  std::chrono::seconds handshakeTimeout{45};
};

class WebSocketConn {
 public:
  // Connects to a ws:// or wss:// URL and completes the opening handshake.
  // Gives up when `ctx` ends or the handshake takes longer than the timeout,
  // with the context's error.
  static std::expected<std::unique_ptr<WebSocketConn>, DialFailure> dial(const Context& ctx, const std::string& url,
                                                                          const DialOptions& opts);
  ~WebSocketConn();
  WebSocketConn(const WebSocketConn&) = delete;
  WebSocketConn& operator=(const WebSocketConn&) = delete;

  // The next complete message. Fails with a close error ("websocket: close
  // 1000 (normal)", with its close code) when the peer closed, with "...
  // close 1006 (abnormal closure): unexpected EOF" (close code 1006 around an
  // EndOfStream) when the connection dropped, and with "... use of closed
  // network connection" (ConnectionClosed) after closeNetwork(). For one
  // reader at a time.
  Result<WebSocketMessage> read();
  // Sends one text message. For one writer at a time.
  Result<void> writeText(std::string_view data);
  // Closes the network connection without a closing handshake; a blocked
  // read or write returns. Safe from any thread, more than once.
  void closeNetwork();

  struct Impl;

 private:
  explicit WebSocketConn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::shell
