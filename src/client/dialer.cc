/*
 * Opens TCP streams, directly or through a proxy, and lets a blocking caller run asynchronous work
 * on them. A dial creates the stream and runs one coroutine on that stream's own loop: look up,
 * connect, pass the proxy, then TLS with the target, each layer built on the one before. The loop
 * is turned in short slices so that the context and the deadline are noticed while the network is
 * silent. Steps record their failure in a shared field, and the dial reads it only after ruling
 * out a stop or an exception.
 */
#include "client/dialer.h"

#include <poll.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "client/socks5.h"
#include "client/tls_verify.h"
#include "client/userinfo.h"
#include "core/env.h"

namespace kelvo::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Covers the TCP connect alone, over all addresses of the host together. The lookup, the proxy
// exchange and TLS are bounded only by the context and deadline given to drive().
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// How often a blocked call looks at its context.
constexpr auto kPollSlice = std::chrono::milliseconds(20);

// Makes a co_await store its error in `ec` instead of throwing, so `ec` has to be tested after
// each step.
auto redirect(ErrorCode& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string message(const ErrorCode& ec) { return goSystemMessage(ec.message()); }

// A failure while reaching the proxy itself, worded as Go's transport does.
Error proxyConnectError(Error cause) { return Error::wrap("proxyconnect tcp", std::move(cause)); }

bool isSocks(const UrlParts& proxy) { return proxy.scheme == "socks5" || proxy.scheme == "socks5h"; }

}  // namespace

TlsTrust TlsTrust::fromEnvironment() { return TlsTrust(getEnv("SSL_CERT_FILE"), getEnv("SSL_CERT_DIR")); }

ssl::context& TlsTrust::context() {
  // Threads sharing this object wait for the first load and then use the same context. If the load
  // throws, the flag stays unset and the next call tries again.
  std::call_once(once_, [this] {
    context_ = std::make_unique<ssl::context>(ssl::context::tls_client);
    ConfigureClientTls(*context_, caFile_, caPath_);
  });
  return *context_;
}

Result<UrlParts> proxyUrl(std::string_view url) {
  auto p = parseUrl(url);
  if (!p) return fail(proxyConnectError(p.error()));
  if (p->scheme != "http" && p->scheme != "https" && !isSocks(*p))
    return failf("proxyconnect tcp: unknown proxy scheme {}", p->scheme);
  return p;
}

std::string hostPort(std::string_view host, std::string_view port) {
  // A colon is taken as the sign of an IPv6 address: "::1" and "443" give "[::1]:443". The host
  // must come without brackets, or it would get a second pair.
  return host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", host, port)
                                                  : fmt::format("{}:{}", host, port);
}

NetStream::NetStream() = default;
NetStream::~NetStream() = default;

void NetStream::abort() {
  ErrorCode ignored;
  // Closing the socket does not reach a pending lookup, so the resolver is cancelled separately.
  // Socket errors are dropped, which lets this run before a connection exists or a second time.
  if (resolver_) resolver_->cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

bool NetStream::quietAndOpen() {
  if (!socket_.is_open()) return false;
  pollfd p{socket_.native_handle(), POLLIN, 0};
  // A zero timeout makes this a glance, not a wait. Data, end of stream, a socket error and a
  // failed poll all give a nonzero result and so count as unfit. It looks beneath TLS, so any
  // unread TLS record counts too.
  return ::poll(&p, 1, 0) == 0;
}

Error NetStream::ioError(std::string_view op, const ErrorCode& ec) const {
  // Uses the addresses saved when the connection was made, since a closed socket can no longer
  // supply them.
  Error e = Error::format("{} tcp {}->{}: {}", op, localAddr_, remoteAddr_, message(ec));
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
    return std::move(e).withKind(ErrorKind::ConnectionReset);
  return e;
}

void teardown(beast::role_type, NetStream& s, ErrorCode& ec) {
  s.abort();
  ec = {};
}

void beast_close_socket(NetStream& s) { s.abort(); }

// The steps of one dial, on the stream's loop.
struct NetStream::Dialing {
  NetStream& s;
  const DialTarget& t;
  TlsTrust& trust;
  // Still unset when run() ends means success. A step that sets it returns at once, and its caller
  // must test it before going on.
  std::optional<Error> error;

  template <class Stream>
  asio::awaitable<void> tlsHandshake(Stream& stream, const std::string& host) {
    // The expected name has to be in place before the handshake, because the certificate is
    // checked during it.
    if (auto named = ExpectPeerName(stream.native_handle(), host); !named) {
      error = std::move(named.error());
      co_return;
    }
    ErrorCode ec;
    co_await stream.async_handshake(ssl::stream_base::client, redirect(ec));
    if (ec) error = TlsHandshakeError(stream.native_handle(), ec);
  }

  // The CONNECT tunnel: its whole answer is read before anything else is
  // sent, so no byte of it is taken for TLS or WebSocket data.
  template <class Stream>
  asio::awaitable<void> connectTunnel(Stream& stream) {
    http::request<http::empty_body> req{http::verb::connect, hostPort(t.host, t.port), 11};
    req.set(http::field::host, hostPort(t.host, t.port));
    if (!t.proxy->userinfo.empty()) req.set(http::field::proxy_authorization, basicAuthorization(t.proxy->userinfo));
    ErrorCode ec;
    co_await http::async_write(stream, req, redirect(ec));
    if (ec) {
      error = proxyConnectError(s.ioError("write", ec));
      co_return;
    }
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> parser;
    // Ends the message at its header, so a Content-Length in the proxy's answer does not make the
    // parser expect a body.
    parser.skip(true);
    co_await http::async_read_header(stream, buf, parser, redirect(ec));
    if (ec) {
      // The end-of-stream cases come first because two of them belong to the same HTTP error
      // category that the next test takes for a malformed answer. What remains is a socket error,
      // reported with its addresses.
      if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == http::error::partial_message)
        error = proxyConnectError(Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream));
      else if (ec.category() == http::make_error_code(http::error::bad_version).category())
        error = proxyConnectError(Error::format("malformed HTTP response from the proxy: {}", message(ec)));
      else
        error = proxyConnectError(s.ioError("read", ec));
      co_return;
    }
    // Only 200 opens the tunnel. "403 Forbidden" fails as "Forbidden", and a 403 without a reason
    // as "403".
    if (parser.get().result_int() != 200) {
      std::string reason(parser.get().reason());
      error = Error::make(reason.empty() ? std::to_string(parser.get().result_int()) : reason);
      co_return;
    }
    // The header read may take in bytes beyond the header. They would be lost with `buf`, leaving
    // the next layer to start mid-stream, so the dial fails instead.
    if (buf.size() != 0) error = Error::make("proxy: unexpected data after the CONNECT answer");
  }

  asio::awaitable<void> run() {
    ErrorCode ec;
    // Behind a proxy, only the proxy's name is looked up here; the target's name is passed on to
    // the proxy as it is.
    const std::string& host = t.proxy ? t.proxy->host : t.host;
    const std::string port = t.proxy ? t.proxy->effectivePort() : t.port;
    auto viaProxy = [&](Error e) { return t.proxy ? proxyConnectError(std::move(e)) : std::move(e); };

    s.resolver_.emplace(s.ioc_);
    auto endpoints = co_await s.resolver_->async_resolve(host, port, redirect(ec));
    if (ec) {
      error = viaProxy(Error::format("dial tcp: lookup {}: {}", host, message(ec)));
      co_return;
    }
    asio::steady_timer connectLimit(s.ioc_, kConnectTimeout);
    connectLimit.async_wait([&](ErrorCode e) {
      // Cancelling the timer also calls this handler, with an error set; without the test, a
      // connection made in time would be aborted.
      if (!e) s.abort();
    });
    auto endpoint = co_await asio::async_connect(s.socket_, endpoints, redirect(ec));
    // An abort by the timer reaches `ec` as a plain cancelled operation, so the clock decides
    // whether the text says "i/o timeout".
    const bool connectTimedOut = connectLimit.expiry() <= asio::steady_timer::clock_type::now();
    connectLimit.cancel();
    if (ec) {
      std::string where = endpoints.empty() ? hostPort(host, port)
                                            : hostPort(endpoints.begin()->endpoint().address().to_string(), port);
      Error e = Error::format("dial tcp {}: {}", where, connectTimedOut ? "i/o timeout" : "connect: " + message(ec));
      if (ec == asio::error::connection_refused) e = std::move(e).withKind(ErrorKind::ConnectionRefused);
      error = viaProxy(std::move(e));
      co_return;
    }
    {
      ErrorCode ignored;
      s.socket_.set_option(tcp::no_delay(true), ignored);
      s.socket_.set_option(asio::socket_base::keep_alive(true), ignored);
      auto local = s.socket_.local_endpoint(ignored);
      s.localAddr_ = hostPort(local.address().to_string(), std::to_string(local.port()));
      s.remoteAddr_ = hostPort(endpoint.address().to_string(), std::to_string(endpoint.port()));
    }

    if (t.proxy && t.proxy->scheme == "https") {
      s.tls_ = std::make_unique<Tls>(s.socket_, trust.context());
      co_await tlsHandshake(*s.tls_, t.proxy->host);
      if (error) {
        error = proxyConnectError(std::move(*error));
        co_return;
      }
    } else if (t.proxy && isSocks(*t.proxy)) {
      if (auto failed = co_await socks5Connect(s.socket_, *t.proxy, s.remoteAddr_, t.host, t.port)) {
        error = proxyConnectError(std::move(*failed));
        co_return;
      }
    }
    const bool httpProxy = t.proxy && !isSocks(*t.proxy);
    // `httpProxy` covers https proxies too, whose TLS session is already up here and carries the
    // request.
    if (!t.tls && httpProxy && t.forwardPlainHttp) co_return;  // requests go to the proxy in absolute form
    if (httpProxy) {
      if (s.tls_)
        co_await connectTunnel(*s.tls_);
      else
        co_await connectTunnel(s.socket_);
      if (error) co_return;
    }
    if (!t.tls) co_return;
    // At this point `tls_` is set only by an https proxy, so the target's session is nested inside
    // it. Otherwise the target's session takes `tls_` itself, also within a CONNECT or SOCKS
    // tunnel over the bare socket.
    if (s.tls_) {
      s.tlsInTls_ = std::make_unique<TlsInTls>(*s.tls_, trust.context());
      co_await tlsHandshake(*s.tlsInTls_, t.host);
    } else {
      s.tls_ = std::make_unique<Tls>(s.socket_, trust.context());
      co_await tlsHandshake(*s.tls_, t.host);
    }
  }
};

Stop drive(NetStream& s, asio::awaitable<void> work, const Context& ctx, Clock::time_point deadline,
           std::exception_ptr& thrown) {
  bool finished = false;
  asio::io_context& ioc = s.loop();
  // A loop that ran out of work stays stopped until restarted, so a second drive() on the same
  // stream would otherwise run nothing.
  ioc.restart();
  asio::co_spawn(ioc, std::move(work), [&](std::exception_ptr e) {
    finished = true;
    thrown = e;
  });
  Stop stop = Stop::None;
  // Goes on after a stop until the work has ended, because the coroutine and its completion
  // handler refer to locals of this function and its caller.
  while (!finished) {
    auto now = Clock::now();
    if (stop == Stop::None) {
      if (ctx.done())
        stop = Stop::Canceled;
      else if (now >= deadline)
        stop = Stop::DeadlinePassed;
      if (stop != Stop::None) s.abort();
    }
    auto slice = std::chrono::duration_cast<Clock::duration>(kPollSlice);
    // With 5 ms left the wait is at most 5 ms, not 20; with 0.2 ms left it is raised to 1 ms,
    // which avoids spinning but can overrun the deadline slightly. A ready handler ends the wait
    // early.
    if (stop == Stop::None) slice = std::min(slice, deadline - now);
    ioc.run_one_for(std::max(slice, Clock::duration(std::chrono::milliseconds(1))));
  }
  return stop;
}

Error internalFailure(std::exception_ptr e) {
  try {
    // `e` must hold an exception, as rethrowing a null pointer is undefined; dial() tests it
    // first.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return Error::format("http: {}", ex.what());
  } catch (...) {
    return Error::make("http: unknown failure");
  }
}

std::expected<std::unique_ptr<NetStream>, DialFailure> dial(const Context& ctx, Clock::time_point deadline,
                                                            const DialTarget& target, TlsTrust& trust) {
  auto s = std::make_unique<NetStream>();
  NetStream::Dialing dialing{*s, target, trust, std::nullopt};
  std::exception_ptr thrown;
  Stop stop = drive(*s, dialing.run(), ctx, deadline, thrown);
  // Tested first because aborting the stream usually makes the coroutine record an error as well,
  // which would hide the real reason. On each failure path the stream is destroyed with `s`.
  if (stop != Stop::None) return std::unexpected(DialFailure{.why = stop});
  if (thrown) return std::unexpected(DialFailure{.cause = internalFailure(thrown)});
  if (dialing.error) return std::unexpected(DialFailure{.cause = std::move(*dialing.error)});
  return s;
}

}  // namespace kelvo::client
