#include "shell/websocket.h"

#include <atomic>
#include <cctype>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "client/tls_verify.h"
#include "client/url.h"
#include "shell/normal_exit.h"

namespace kelvo::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The TCP stream under the WebSocket. The library ends a connection (after
// the peer's close frame, or after failing it for a protocol error such as
// a reserved bit or an unknown opcode) with a teardown that waits for the
// peer to close its side first; a hostile or stuck peer would hold the
// session for as long as it likes. This stream's teardown closes the socket
// at once instead, so the session ends with the error there and then.
struct FastCloseStream : beast::tcp_stream {
  using beast::tcp_stream::tcp_stream;
};

void closeAtOnce(FastCloseStream& s) {
  beast::error_code ignored;
  s.socket().shutdown(tcp::socket::shutdown_both, ignored);
  s.socket().close(ignored);
}

// Found by argument-dependent lookup in place of the library's own.
template <class Handler>
void async_teardown(beast::role_type, FastCloseStream& s, Handler&& handler) {
  closeAtOnce(s);
  asio::post(s.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}
template <class Handler>
void async_teardown(beast::role_type, beast::ssl_stream<FastCloseStream>& s, Handler&& handler) {
  closeAtOnce(s.next_layer());
  asio::post(s.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

using PlainWs = websocket::stream<FastCloseStream>;
using TlsWs = websocket::stream<beast::ssl_stream<FastCloseStream>>;
// A dynamic buffer over a std::string that the read fills in place.
using ReadBuffer = asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;

constexpr size_t kRefusalBodyLimit = 1024;

// Error texts in the lower-case style of the rest of the program.
std::string message(const beast::error_code& ec) { return goSystemMessage(ec.message()); }

// The connection ended in the middle of the handshake.
Error unexpectedEOF() { return Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream); }

std::string hostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "user:password" of a URL's user information, decoded; empty when none.
std::string userInfo(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  size_t colon = info.find(':');
  if (colon == std::string_view::npos) return percentDecode(info) + ":";
  return percentDecode(info.substr(0, colon)) + ":" + percentDecode(info.substr(colon + 1));
}

std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Where the handshake goes: the server's address, its Host header, the
// request target, and, with a proxy, where the TCP connection goes instead.
struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string path;  // path and query
  std::optional<std::string> proxyHost, proxyPort, proxyAuth;
};

Result<Target> makeTarget(const std::string& url, const std::optional<std::string>& proxy) {
  TRY(client::UrlParts u, client::parseUrl(url));
  if (u.scheme != "ws" && u.scheme != "wss") return fail(Error::make("malformed ws or wss URL"));
  Target t;
  t.tls = u.scheme == "wss";
  t.host = u.host;
  t.port = u.effectivePort();
  t.hostHeader = u.port.empty() ? (u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host)
                                : hostPort(u.host, u.port);
  size_t start = url.find("://") + 3;
  size_t slash = url.find_first_of("/?", start);
  t.path = slash == std::string::npos ? "/" : url.substr(slash);
  if (t.path.starts_with('?')) t.path = "/" + t.path;
  if (size_t hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
  if (proxy) {
    TRY(client::UrlParts p, client::parseUrl(*proxy));
    if (p.scheme != "http") return failf("proxy: unknown scheme: {}", p.scheme);
    t.proxyHost = p.host;
    t.proxyPort = p.effectivePort();
    if (std::string info = userInfo(*proxy); !info.empty()) t.proxyAuth = "Basic " + base64(info);
  }
  return t;
}

struct DialOutcome {
  beast::error_code ec;
  std::optional<DialFailure> failure;  // set when the failure has its own text
};

}  // namespace

struct WebSocketConn::Impl {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  ssl::context tlsContext{ssl::context::tls_client};
  std::optional<FastCloseStream> tcp;  // while dialling
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> secure;
  std::string readData;  // the message being read
  std::string localAddr, remoteAddr;
  std::atomic<bool> closed{false};
  std::thread thread;

  Impl() {
    thread = std::thread([this] { ioc.run(); });
  }
  ~Impl() {
    closeNetwork();
    work.reset();
    ioc.stop();
    if (thread.joinable()) thread.join();
  }

  template <class F>
  void withWs(F&& f) {
    if (secure) return f(*secure);
    if (plain) return f(*plain);
  }

  // Runs on the I/O thread.
  void closeSockets() {
    beast::error_code ignored;
    auto shut = [&](tcp::socket& s) {
      s.shutdown(tcp::socket::shutdown_both, ignored);
      s.close(ignored);
    };
    if (tcp) shut(tcp->socket());
    if (plain) shut(beast::get_lowest_layer(*plain).socket());
    if (secure) shut(beast::get_lowest_layer(*secure).socket());
  }

  void closeNetwork() {
    closed.store(true);
    asio::post(ioc, [this] { closeSockets(); });
  }

  Error ioError(std::string_view op, const beast::error_code& ec) const {
    if (closed.load() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
      return Error::format("{} tcp {}->{}: use of closed network connection", op, localAddr, remoteAddr)
          .withKind(ErrorKind::ConnectionClosed);
    Error e = Error::format("{} tcp {}->{}: {}", op, localAddr, remoteAddr, message(ec));
    if (ec == asio::error::connection_reset) return std::move(e).withKind(ErrorKind::ConnectionReset);
    return e;
  }

  asio::awaitable<DialOutcome> dial(Target t, DialOptions opts);
};

namespace {

auto redirect(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace

asio::awaitable<DialOutcome> WebSocketConn::Impl::dial(Target t, DialOptions opts) {
  DialOutcome out;
  auto& ec = out.ec;
  auto failWith = [&](Error e) {
    out.failure = DialFailure{std::move(e), std::nullopt};
    return out;
  };

  const std::string& connectHost = t.proxyHost ? *t.proxyHost : t.host;
  const std::string& connectPort = t.proxyPort ? *t.proxyPort : t.port;
  tcp::resolver resolver(ioc);
  auto endpoints = co_await resolver.async_resolve(connectHost, connectPort, redirect(ec));
  if (ec) co_return failWith(Error::format("dial tcp: lookup {}: {}", connectHost, message(ec)));

  tcp.emplace(ioc);
  auto endpoint = co_await tcp->async_connect(endpoints, redirect(ec));
  if (ec) {
    std::string where = endpoints.empty() ? hostPort(connectHost, connectPort)
                                          : hostPort(endpoints.begin()->endpoint().address().to_string(), connectPort);
    Error e = Error::format("dial tcp {}: connect: {}", where, message(ec));
    if (ec == asio::error::connection_refused) e = std::move(e).withKind(ErrorKind::ConnectionRefused);
    co_return failWith(std::move(e));
  }
  {
    beast::error_code ignored;
    auto local = tcp->socket().local_endpoint(ignored);
    localAddr = hostPort(local.address().to_string(), std::to_string(local.port()));
    remoteAddr = hostPort(endpoint.address().to_string(), std::to_string(endpoint.port()));
  }

  if (t.proxyHost) {
    // The tunnel: CONNECT, and its whole answer read before anything else is
    // sent, so that no byte of the answer is taken for TLS or WebSocket data.
    http::request<http::empty_body> req{http::verb::connect, hostPort(t.host, t.port), 11};
    req.set(http::field::host, hostPort(t.host, t.port));
    if (t.proxyAuth) req.set(http::field::proxy_authorization, *t.proxyAuth);
    co_await http::async_write(*tcp, req, redirect(ec));
    if (ec) co_return failWith(ioError("write", ec));
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    co_await http::async_read(*tcp, buf, parser, redirect(ec));
    if (ec) co_return failWith(ioError("read", ec));
    if (parser.get().result_int() != 200) {
      std::string reason(parser.get().reason());
      co_return failWith(Error::make(reason.empty() ? std::to_string(parser.get().result_int()) : reason));
    }
    if (buf.size() != 0) co_return failWith(Error::make("proxy: unexpected data after the CONNECT answer"));
  }

  websocket::response_type res;
  res.result(http::status::unknown);  // stays 0 unless an HTTP answer arrived
  auto decorate = [&](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    for (const auto& [k, v] : opts.headers) req.set(k, v);
  };
  if (t.tls) {
    client::ConfigureClientTlsFromEnv(tlsContext);
    secure = std::make_unique<TlsWs>(std::move(*tcp), tlsContext);
    tcp.reset();
    auto& tlsStream = secure->next_layer();
    if (auto named = client::ExpectPeerName(tlsStream.native_handle(), t.host); !named)
      co_return failWith(std::move(named.error()));
    co_await tlsStream.async_handshake(ssl::stream_base::client, redirect(ec));
    if (ec) co_return failWith(client::TlsHandshakeError(tlsStream.native_handle(), ec));
    secure->set_option(websocket::stream_base::decorator(decorate));
    secure->read_message_max(0);
    co_await secure->async_handshake(res, t.hostHeader, t.path, redirect(ec));
  } else {
    plain = std::make_unique<PlainWs>(std::move(*tcp));
    tcp.reset();
    plain->set_option(websocket::stream_base::decorator(decorate));
    plain->read_message_max(0);
    co_await plain->async_handshake(res, t.hostHeader, t.path, redirect(ec));
  }
  if (ec) {
    if (res.result_int() != 0) {
      HandshakeRefusal refusal;
      refusal.status = std::to_string(res.result_int());
      if (!res.reason().empty()) refusal.status += " " + std::string(res.reason());
      refusal.body = res.body().substr(0, kRefusalBodyLimit);
      out.failure = DialFailure{Error::make("websocket: bad handshake"), std::move(refusal)};
      co_return out;
    }
    if (ec == beast::http::error::end_of_stream || ec == asio::error::eof) co_return failWith(unexpectedEOF());
    co_return failWith(ioError("read", ec));
  }
  withWs([](auto& ws) { beast::get_lowest_layer(ws).expires_never(); });
  co_return out;
}

WebSocketConn::WebSocketConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketConn::~WebSocketConn() = default;

std::expected<std::unique_ptr<WebSocketConn>, DialFailure> WebSocketConn::dial(const Context& ctx, const std::string& url,
                                                                               const DialOptions& opts) {
  auto target = makeTarget(url, opts.proxy);
  if (!target) return std::unexpected(DialFailure{target.error(), std::nullopt});
  Context dialCtx = ctx.withTimeout(opts.handshakeTimeout);
  if (auto e = dialCtx.err()) return std::unexpected(DialFailure{*e, std::nullopt});

  auto impl = std::make_unique<Impl>();
  auto done = std::make_shared<std::promise<DialOutcome>>();
  auto result = done->get_future();
  asio::co_spawn(impl->ioc, impl->dial(std::move(*target), opts),
                 [done](std::exception_ptr e, DialOutcome o) {
                   if (e) o.failure = DialFailure{Error::make("websocket: dial failed"), std::nullopt};
                   done->set_value(std::move(o));
                 });
  bool canceled = false;
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (!canceled && dialCtx.done()) {
      canceled = true;
      impl->closeNetwork();
    }
  }
  DialOutcome o = result.get();
  if (canceled) return std::unexpected(DialFailure{*dialCtx.err(), std::nullopt});
  if (o.failure) return std::unexpected(std::move(*o.failure));
  impl->closed.store(false);
  return std::unique_ptr<WebSocketConn>(new WebSocketConn(std::move(impl)));
}

Result<WebSocketMessage> WebSocketConn::read() {
  struct Outcome {
    beast::error_code ec;
    WebSocketMessage msg;
    websocket::close_reason reason;
  };
  auto done = std::make_shared<std::promise<Outcome>>();
  auto result = done->get_future();
  Impl* impl = impl_.get();
  asio::post(impl->ioc, [impl, done] {
    impl->withWs([&](auto& ws) {
      // The payload is read straight into the message's own text, so a
      // byte of output is copied only where the frame is taken apart.
      auto buf = std::make_shared<ReadBuffer>(impl->readData);
      ws.async_read(*buf, [impl, done, &ws, buf](beast::error_code ec, size_t) {
        Outcome o;
        o.ec = ec;
        if (!ec) {
          o.msg.binary = ws.got_binary();
          o.msg.data = std::move(impl->readData);
        } else if (ec == websocket::error::closed) {
          o.reason = ws.reason();
        }
        impl->readData = std::string();
        done->set_value(std::move(o));
      });
    });
  });
  Outcome o = result.get();
  if (!o.ec) return std::move(o.msg);
  if (o.ec == websocket::error::closed) {
    int code = o.reason.code == websocket::close_code::none ? 1005 : static_cast<int>(o.reason.code);
    return fail(closeError(code, std::string(o.reason.reason.data(), o.reason.reason.size())));
  }
  if (!impl->closed.load() && (o.ec == asio::error::eof || o.ec == ssl::error::stream_truncated ||
                               o.ec == beast::http::error::end_of_stream))
    return fail(Error::wrap(closeError(1006).text(), unexpectedEOF()).withCloseCode(1006));
  return fail(impl->ioError("read", o.ec));
}

Result<void> WebSocketConn::writeText(std::string_view data) {
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  Impl* impl = impl_.get();
  auto payload = std::make_shared<std::string>(data);
  asio::post(impl->ioc, [impl, done, payload] {
    impl->withWs([&](auto& ws) {
      ws.text(true);
      ws.async_write(asio::buffer(*payload), [done, payload](beast::error_code ec, size_t) { done->set_value(ec); });
    });
  });
  beast::error_code ec = result.get();
  if (!ec) return {};
  if (ec == websocket::error::closed) return fail(Error::make("websocket: close sent"));
  return fail(impl->ioError("write", ec));
}

void WebSocketConn::closeNetwork() { impl_->closeNetwork(); }

}  // namespace kelvo::shell
