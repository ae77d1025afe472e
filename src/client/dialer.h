#pragma once
// The one way the program opens a connection to a host. Every connection,
// the HTTP client's pooled ones and the remote shell's WebSocket alike, is
// dialled here, so that all of them go through the same proxies (http and
// https proxies by a CONNECT tunnel, socks5 with the proxy resolving the
// name, credentials from the proxy URL, NO_PROXY as ProxyConfig decides it),
// verify TLS the same way (client/tls_verify.h) and fail with the same texts:
//
//   dial tcp: lookup <host>: <reason>            the name does not resolve
//   dial tcp <addr>: connect: <reason>           refused (ConnectionRefused), unreachable
//   dial tcp <addr>: i/o timeout                 no answer to the connect within 30 s
//   proxyconnect tcp: <any of the above>         the same, reaching the proxy
//   proxyconnect tcp: socks connect tcp <proxy>-><target>: <reason>
//   proxyconnect tcp: unexpected EOF             the proxy closed before answering CONNECT
//   <reason phrase>                              the proxy refused CONNECT ("Forbidden")
//   tls: <reason>                                TLS with the target (kind Tls)
//
// A dialled stream owns its event loop. Whoever holds it runs that loop: the
// HTTP client from the calling thread through drive(), the WebSocket from a
// thread of its own. The networking library shows in this header because a
// stream is handed on to code that speaks HTTP or WebSocket over it.

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "client/url.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::client {

// The trusted authorities of TLS connections, loaded on first use: loading
// the certificate store costs milliseconds a plain-HTTP command should not
// pay. `caFile` and `caPath` replace the system's file and folder when set.
class TlsTrust {
 public:
  TlsTrust(std::string caFile, std::string caPath) : caFile_(std::move(caFile)), caPath_(std::move(caPath)) {}
  // SSL_CERT_FILE and SSL_CERT_DIR.
  static TlsTrust fromEnvironment();
  boost::asio::ssl::context& context();

 private:
  std::string caFile_, caPath_;
  std::once_flag once_;
  std::unique_ptr<boost::asio::ssl::context> context_;
};

// Where a connection goes and how.
struct DialTarget {
  std::string host;  // a name or an address, IPv6 without brackets
  std::string port;
  bool tls = false;  // TLS with the target itself (https, wss)
  std::optional<UrlParts> proxy;  // from proxyUrl(); direct when unset
  // A plain-HTTP target behind an http or https proxy: stop once the proxy
  // is reached, so that the request goes to it in absolute form, instead of
  // opening a CONNECT tunnel (which every other combination uses).
  bool forwardPlainHttp = false;
};

// A proxy URL as the dialer takes it; fails on one that does not parse
// ("proxyconnect tcp: <why>") or whose scheme is not http, https, socks5 or
// socks5h ("proxyconnect tcp: unknown proxy scheme <scheme>").
Result<UrlParts> proxyUrl(std::string_view url);

// "host:port", with brackets around an IPv6 address.
std::string hostPort(std::string_view host, std::string_view port);

// A connected byte stream: TCP, maybe a TLS session with an https proxy,
// maybe TLS with the target inside either. It is an asynchronous stream in
// the networking library's sense, so HTTP and WebSocket code run over it
// without knowing the layers.
class NetStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using Socket = boost::asio::ip::tcp::socket;
  using Tls = boost::asio::ssl::stream<Socket&>;
  using TlsInTls = boost::asio::ssl::stream<Tls&>;  // a TLS tunnel through an https proxy

  NetStream();
  ~NetStream();
  NetStream(const NetStream&) = delete;
  NetStream& operator=(const NetStream&) = delete;

  boost::asio::io_context& loop() { return ioc_; }
  executor_type get_executor() { return ioc_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (tlsInTls_)
            tlsInTls_->async_read_some(b, std::move(handler));
          else if (tls_)
            tls_->async_read_some(b, std::move(handler));
          else
            socket_.async_read_some(b, std::move(handler));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (tlsInTls_)
            tlsInTls_->async_write_some(b, std::move(handler));
          else if (tls_)
            tls_->async_write_some(b, std::move(handler));
          else
            socket_.async_write_some(b, std::move(handler));
        },
        token, buffers);
  }

  // Closes the connection now, without any closing handshake; whatever is
  // in progress completes with an error on the next turn of the loop.
  void abort();
  bool isOpen() const { return socket_.is_open(); }
  // True while the peer has neither closed the connection nor sent
  // anything unasked: an idle kept-alive connection still fit for use.
  bool quietAndOpen();

  // "<op> tcp <local>-><remote>: <reason>", of kind ConnectionReset for a
  // reset or a broken pipe.
  Error ioError(std::string_view op, const boost::system::error_code& ec) const;
  const std::string& localAddr() const { return localAddr_; }
  const std::string& remoteAddr() const { return remoteAddr_; }

  struct Dialing;

 private:
  friend struct Dialing;
  // Destroyed in reverse order: the TLS layers before the socket, the loop
  // last.
  boost::asio::io_context ioc_{1};
  Socket socket_{ioc_};
  std::optional<boost::asio::ip::tcp::resolver> resolver_;
  std::unique_ptr<Tls> tls_;
  std::unique_ptr<TlsInTls> tlsInTls_;
  std::string localAddr_, remoteAddr_;
};

// A WebSocket over a NetStream closes by closing the connection at once: the
// library's own teardown would wait for the peer to close its side first,
// and a hostile or stuck peer could hold the session for as long as it
// liked.
template <class Handler>
void async_teardown(boost::beast::role_type, NetStream& s, Handler&& handler) {
  s.abort();
  boost::asio::post(s.get_executor(),
                    boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code{}));
}
void teardown(boost::beast::role_type, NetStream& s, boost::system::error_code& ec);
void beast_close_socket(NetStream& s);

// Why a dial or a drive() ended without its result.
enum class Stop { None, Canceled, DeadlinePassed };

struct DialFailure {
  Stop why = Stop::None;          // Canceled, DeadlinePassed, or None for a failure
  Error cause = Error::make("");  // what failed, when why is None
};

// Opens a stream to the target under `ctx` and no later than `deadline`.
std::expected<std::unique_ptr<NetStream>, DialFailure> dial(const Context& ctx, Clock::time_point deadline,
                                                            const DialTarget& target, TlsTrust& trust);

// Runs `work` on the stream's loop from the calling thread until it
// completes, aborting the stream when the context ends or the deadline
// passes (the work then completes promptly with an error). An exception out
// of the work lands in `thrown`.
Stop drive(NetStream& s, boost::asio::awaitable<void> work, const Context& ctx, Clock::time_point deadline,
           std::exception_ptr& thrown);

// The error of an exception that escaped the networking code (memory, most
// likely), so that it fails like any other error instead of passing for an
// empty answer.
Error internalFailure(std::exception_ptr e);

}  // namespace kelvo::client
