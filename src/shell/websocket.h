#pragma once
// A WebSocket client connection (RFC 6455) for the remote terminal, over a
// connection from the client's dialer (so ws and wss go through the same
// proxies and TLS checks as every service call), with one extra request
// header on the opening handshake and blocking read and write calls, so
// that one reader task and one writer task can share the connection without
// a lock. Pings are answered and a peer's close frame is echoed while
// reading.
//
// Two guards keep a session from hanging on, or being flooded by, the
// service:
//  - keepalive: while a read is waiting and the service has sent nothing for
//    the keepalive interval, a ping goes out; when nothing at all (no data,
//    no pong) has come for twice the interval, the connection is closed and
//    the read fails with "websocket: the service sent nothing for <2 x
//    interval>, not even an answer to a ping". Time in which nobody reads
//    (standard output blocked) does not count against the service;
//  - a message of the service (all its fragments together) larger than the
//    bound fails the read with "websocket: read limit exceeded: ..." before
//    its payload is read, so memory stays within the bound.

#include <chrono>
#include <cstddef>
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

// Well under the 60-second idle timeouts common in proxies and load
// balancers, so an idle session keeps its connection.
inline constexpr std::chrono::seconds kDefaultKeepalive{25};
// Far above any chunk of terminal output (the service sends a few KiB at a
// time), far below what would strain memory.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

struct DialOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the handshake
  std::optional<std::string> proxy;  // proxy URL (http, https, socks5), or direct
  std::chrono::seconds handshakeTimeout{45};
  std::chrono::nanoseconds keepalive = kDefaultKeepalive;  // must be positive
  std::size_t maxMessageBytes = kMaxMessageBytes;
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
  // EndOfStream) when the connection dropped, with "... use of closed
  // network connection" (ConnectionClosed) after closeNetwork(), and with
  // the keepalive's or the size bound's error (no kind: failures). For one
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
