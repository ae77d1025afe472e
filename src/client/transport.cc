#include "client/transport.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "client/gzip.h"
#include "client/tls_verify.h"
#include "core/build_info.h"
#include "core/strings_fold.h"

namespace kelvo::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Tls = ssl::stream<tcp::socket&>;
using TlsInTls = ssl::stream<Tls&>;  // a TLS tunnel through an https proxy
using ErrorCode = boost::system::error_code;

constexpr std::size_t kMaxIdleConnections = 8;
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// How often a blocked call looks at its context.
constexpr auto kPollSlice = std::chrono::milliseconds(20);

auto redirect(ErrorCode& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string message(const ErrorCode& ec) { return goSystemMessage(ec.message()); }

std::string hostPort(std::string_view host, std::string_view port) {
  return host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", host, port)
                                                  : fmt::format("{}:{}", host, port);
}

std::string percentDecode(std::string_view s) {
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// "Basic ..." for a URL's "user:password", decoded as Go's URL.User is.
std::string basicAuth(std::string_view userinfo) {
  size_t colon = userinfo.find(':');
  std::string user = percentDecode(userinfo.substr(0, colon));
  std::string pass = colon == std::string_view::npos ? "" : percentDecode(userinfo.substr(colon + 1));
  return "Basic " + base64(user + ":" + pass);
}

// A failure while reaching the proxy itself, worded as Go's transport does.
Error proxyConnectError(Error cause) { return Error::wrap("proxyconnect tcp", std::move(cause)); }

// Go's texts for the SOCKS5 reply codes.
std::string socksReply(std::uint8_t code) {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
      "network unreachable", "host unreachable",            "connection refused",
      "TTL expired",        "command not supported",        "address type not supported"};
  if (code < kTexts.size()) return std::string(kTexts[code]);
  return fmt::format("unknown code: {}", code);
}

// Where a connection leads and how; connections with equal keys are
// interchangeable.
struct Route {
  bool tls = false;  // the target is https
  std::string host, port;
  std::optional<UrlParts> proxy;

  std::string key() const {
    return fmt::format("{}|{}|{}|{}", tls ? "https" : "http", hostPort(host, port),
                       proxy ? proxy->scheme + "://" + proxy->userinfo + "@" + hostPort(proxy->host, proxy->effectivePort())
                             : "",
                       "");
  }
  // An http target through an http(s) proxy: the request goes to the proxy
  // in absolute form instead of through a tunnel.
  bool absoluteForm() const { return !tls && proxy && (proxy->scheme == "http" || proxy->scheme == "https"); }
};

}  // namespace

// One connection and the event loop it lives on. Members are destroyed in
// reverse order, so the streams go before the socket and the loop last.
struct Connection {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  std::optional<tcp::resolver> resolver;
  std::unique_ptr<Tls> tls;
  std::unique_ptr<TlsInTls> tlsInTls;
  beast::flat_buffer buffer;
  std::string key;
  std::string localAddr, remoteAddr;

  template <class F>
  auto withStream(F&& f) {
    if (tlsInTls) return f(*tlsInTls);
    if (tls) return f(*tls);
    return f(socket);
  }

  // Ends whatever is in progress: a pending operation completes with an
  // error on the next turn of the loop.
  void abort() {
    ErrorCode ignored;
    if (resolver) resolver->cancel();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // An idle connection is still usable when the peer has neither closed it
  // nor sent anything unasked.
  bool idleAndOpen() {
    if (buffer.size() != 0 || !socket.is_open()) return false;
    pollfd p{socket.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  Error ioError(std::string_view op, const ErrorCode& ec) const {
    Error e = Error::format("{} tcp {}->{}: {}", op, localAddr, remoteAddr, message(ec));
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
      return std::move(e).withKind(ErrorKind::ConnectionReset);
    return e;
  }
};

struct Transport::Pool {
  std::string caFile, caPath;
  std::once_flag tlsOnce;
  std::unique_ptr<ssl::context> tls;

  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;  // most recently used last

  // The TLS settings, made on first use: loading the certificate store
  // costs milliseconds a plain-HTTP command should not pay.
  ssl::context& tlsContext() {
    std::call_once(tlsOnce, [this] {
      tls = std::make_unique<ssl::context>(ssl::context::tls_client);
      ConfigureClientTls(*tls, caFile, caPath);
    });
    return *tls;
  }

  std::unique_ptr<Connection> take(const std::string& key) {
    for (;;) {
      std::unique_ptr<Connection> c;
      {
        std::lock_guard lock(mu);
        auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const auto& conn) { return conn->key == key; });
        if (it == idle.rend()) return nullptr;
        c = std::move(*it);
        idle.erase(std::next(it).base());
      }
      if (c->idleAndOpen()) return c;
    }
  }

  void give(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mu);
    idle.push_back(std::move(c));
    if (idle.size() > kMaxIdleConnections) idle.erase(idle.begin());
  }
};

namespace {

enum class Stop { None, Canceled, DeadlinePassed };

struct Outcome;
void failInternally(Outcome& out, std::exception_ptr e);

// Runs `work` on the connection's loop from the calling thread until it
// completes, aborting the connection when the context ends or the deadline
// passes (the work then completes promptly with an error).
Stop drive(Connection& c, asio::awaitable<void> work, Outcome& out, const Context& ctx, Clock::time_point deadline) {
  bool finished = false;
  c.ioc.restart();
  asio::co_spawn(c.ioc, std::move(work), [&](std::exception_ptr e) {
    finished = true;
    if (e) failInternally(out, e);
  });
  Stop stop = Stop::None;
  while (!finished) {
    auto now = Clock::now();
    if (stop == Stop::None) {
      if (ctx.done())
        stop = Stop::Canceled;
      else if (now >= deadline)
        stop = Stop::DeadlinePassed;
      if (stop != Stop::None) c.abort();
    }
    auto slice = std::chrono::duration_cast<Clock::duration>(kPollSlice);
    if (stop == Stop::None) slice = std::min(slice, deadline - now);
    c.ioc.run_one_for(std::max(slice, Clock::duration(std::chrono::milliseconds(1))));
  }
  return stop;
}

// What the dial or the exchange coroutines report back.
struct Outcome {
  std::optional<Error> error;
  bool sent = false;         // the request reached the socket
  bool gotBytes = false;     // some of the response arrived
  bool headersDone = false;  // the final response's head arrived
  bool tooLarge = false;
  bool reusable = false;
  Response response;
};

// An exception out of the networking code (memory, most likely) fails the
// exchange like any other error instead of passing for an empty answer.
void failInternally(Outcome& out, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    out.error = Error::format("http: {}", ex.what());
  } catch (...) {
    out.error = Error::make("http: unknown failure");
  }
}

template <class Stream>
asio::awaitable<void> tlsHandshake(Stream& s, const std::string& host, Outcome& out) {
  if (auto named = ExpectPeerName(s.native_handle(), host); !named) {
    out.error = std::move(named.error());
    co_return;
  }
  ErrorCode ec;
  co_await s.async_handshake(ssl::stream_base::client, redirect(ec));
  if (ec) out.error = TlsHandshakeError(s.native_handle(), ec);
}

// The CONNECT tunnel: its whole answer is read before anything else is sent,
// so no byte of it is taken for TLS data.
template <class Stream>
asio::awaitable<void> connectTunnel(Connection& c, Stream& s, const Route& r, Outcome& out) {
  http::request<http::empty_body> req{http::verb::connect, hostPort(r.host, r.port), 11};
  req.set(http::field::host, hostPort(r.host, r.port));
  if (!r.proxy->userinfo.empty()) req.set(http::field::proxy_authorization, basicAuth(r.proxy->userinfo));
  ErrorCode ec;
  co_await http::async_write(s, req, redirect(ec));
  if (ec) {
    out.error = proxyConnectError(c.ioError("write", ec));
    co_return;
  }
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  co_await http::async_read_header(s, buf, parser, redirect(ec));
  if (ec) {
    out.error = ec == http::error::end_of_stream || ec == asio::error::eof
                    ? proxyConnectError(Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream))
                    : proxyConnectError(c.ioError("read", ec));
    co_return;
  }
  if (parser.get().result_int() != 200) {
    std::string reason(parser.get().reason());
    out.error = Error::make(reason.empty() ? std::to_string(parser.get().result_int()) : reason);
    co_return;
  }
  if (buf.size() != 0) out.error = Error::make("proxy: unexpected data after the CONNECT answer");
}

// One step of the SOCKS5 conversation: sends `send`, then reads `want` bytes.
asio::awaitable<std::vector<std::uint8_t>> socksStep(tcp::socket& s, std::vector<std::uint8_t> send, std::size_t want,
                                                    ErrorCode& ec) {
  if (!send.empty()) co_await asio::async_write(s, asio::buffer(send), redirect(ec));
  std::vector<std::uint8_t> got(want);
  if (!ec && want > 0) co_await asio::async_read(s, asio::buffer(got), redirect(ec));
  co_return got;
}

// The SOCKS5 request's destination: an address as such, a name for the
// proxy to resolve (as Go's dialer lets it).
std::vector<std::uint8_t> socksDestination(const std::string& host, unsigned port) {
  std::vector<std::uint8_t> req;
  req.push_back(5);
  req.push_back(1);
  req.push_back(0);
  ErrorCode notIp;
  auto addr = asio::ip::make_address(host, notIp);
  if (!notIp && addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    req.push_back(1);
    req.insert(req.end(), b.begin(), b.end());
  } else if (!notIp) {
    auto b = addr.to_v6().to_bytes();
    req.push_back(4);
    req.insert(req.end(), b.begin(), b.end());
  } else {
    req.push_back(3);
    req.push_back(static_cast<std::uint8_t>(host.size()));
    req.insert(req.end(), host.begin(), host.end());
  }
  req.push_back(static_cast<std::uint8_t>(port >> 8));
  req.push_back(static_cast<std::uint8_t>(port & 0xff));
  return req;
}

// RFC 1928, with RFC 1929 credentials when the proxy URL has them.
asio::awaitable<void> socksConnect(Connection& c, const Route& r, Outcome& out) {
  ErrorCode ec;
  const std::string where = fmt::format("socks connect tcp {}->{}", c.remoteAddr, hostPort(r.host, r.port));
  std::optional<std::string> why;
  const bool auth = !r.proxy->userinfo.empty();
  std::vector<std::uint8_t> hello;
  hello.push_back(5);
  if (auth) {
    hello.push_back(2);
    hello.push_back(0);
    hello.push_back(2);
  } else {
    hello.push_back(1);
    hello.push_back(0);
  }
  auto method = co_await socksStep(c.socket, std::move(hello), 2, ec);
  if (ec) {
    why = message(ec);
  } else if (method[0] != 5) {
    why = fmt::format("unexpected protocol version {}", method[0]);
  } else if (method[1] == 2 && auth) {
    size_t colon = r.proxy->userinfo.find(':');
    std::string user = percentDecode(std::string_view(r.proxy->userinfo).substr(0, colon));
    std::string pass = colon == std::string::npos ? "" : percentDecode(r.proxy->userinfo.substr(colon + 1));
    std::vector<std::uint8_t> login;
    login.push_back(1);
    login.push_back(static_cast<std::uint8_t>(std::min<size_t>(user.size(), 255)));
    login.insert(login.end(), user.begin(), user.begin() + std::min<ptrdiff_t>(std::ssize(user), 255));
    login.push_back(static_cast<std::uint8_t>(std::min<size_t>(pass.size(), 255)));
    login.insert(login.end(), pass.begin(), pass.begin() + std::min<ptrdiff_t>(std::ssize(pass), 255));
    auto status = co_await socksStep(c.socket, std::move(login), 2, ec);
    if (ec)
      why = message(ec);
    else if (status[1] != 0)
      why = "username/password authentication failed";
  } else if (method[1] != 0) {
    why = "no acceptable authentication methods";
  }
  if (!why && r.host.size() > 255) why = "FQDN too long";
  if (!why) {
    auto reply = co_await socksStep(c.socket, socksDestination(r.host, static_cast<unsigned>(std::stoul(r.port))), 4, ec);
    if (ec) {
      why = message(ec);
    } else if (reply[1] != 0) {
      why = "unknown error " + socksReply(reply[1]);
    } else {
      // The bound address that follows is of no use; it is read and dropped.
      std::size_t rest = reply[3] == 1 ? 4 : reply[3] == 4 ? 16 : 0;
      if (reply[3] == 3) {
        auto len = co_await socksStep(c.socket, {}, 1, ec);
        rest = ec ? 0 : len[0];
      }
      if (!ec && rest == 0 && reply[3] != 3) why = fmt::format("unknown address type {}", reply[3]);
      if (!ec && !why) (void)co_await socksStep(c.socket, {}, rest + 2, ec);
      if (ec) why = message(ec);
    }
  }
  if (why) out.error = proxyConnectError(Error::format("{}: {}", where, *why));
}

asio::awaitable<void> dial(Connection& c, const Route& r, Transport::Pool& pool, Outcome& out) {
  ErrorCode ec;
  const std::string& host = r.proxy ? r.proxy->host : r.host;
  const std::string port = r.proxy ? r.proxy->effectivePort() : r.port;
  auto viaProxy = [&](Error e) { return r.proxy ? proxyConnectError(std::move(e)) : std::move(e); };

  c.resolver.emplace(c.ioc);
  auto endpoints = co_await c.resolver->async_resolve(host, port, redirect(ec));
  if (ec) {
    out.error = viaProxy(Error::format("dial tcp: lookup {}: {}", host, message(ec)));
    co_return;
  }
  asio::steady_timer connectLimit(c.ioc, kConnectTimeout);
  connectLimit.async_wait([&](ErrorCode e) {
    if (!e) c.abort();
  });
  auto endpoint = co_await asio::async_connect(c.socket, endpoints, redirect(ec));
  const bool connectTimedOut = connectLimit.expiry() <= asio::steady_timer::clock_type::now();
  connectLimit.cancel();
  if (ec) {
    std::string where = endpoints.empty() ? hostPort(host, port)
                                          : hostPort(endpoints.begin()->endpoint().address().to_string(), port);
    Error e = Error::format("dial tcp {}: {}", where, connectTimedOut ? "i/o timeout" : "connect: " + message(ec));
    if (ec == asio::error::connection_refused) e = std::move(e).withKind(ErrorKind::ConnectionRefused);
    out.error = viaProxy(std::move(e));
    co_return;
  }
  {
    ErrorCode ignored;
    c.socket.set_option(tcp::no_delay(true), ignored);
    c.socket.set_option(asio::socket_base::keep_alive(true), ignored);
    auto local = c.socket.local_endpoint(ignored);
    c.localAddr = hostPort(local.address().to_string(), std::to_string(local.port()));
    c.remoteAddr = hostPort(endpoint.address().to_string(), std::to_string(endpoint.port()));
  }

  if (r.proxy && r.proxy->scheme == "https") {
    c.tls = std::make_unique<Tls>(c.socket, pool.tlsContext());
    co_await tlsHandshake(*c.tls, r.proxy->host, out);
    if (out.error) {
      out.error = proxyConnectError(std::move(*out.error));
      co_return;
    }
  } else if (r.proxy && (r.proxy->scheme == "socks5" || r.proxy->scheme == "socks5h")) {
    co_await socksConnect(c, r, out);
    if (out.error) co_return;
  }
  if (!r.tls) co_return;  // plain HTTP, maybe in absolute form to an HTTP proxy

  if (r.proxy && (r.proxy->scheme == "http" || r.proxy->scheme == "https")) {
    if (c.tls)
      co_await connectTunnel(c, *c.tls, r, out);
    else
      co_await connectTunnel(c, c.socket, r, out);
    if (out.error) co_return;
  }
  if (c.tls) {
    c.tlsInTls = std::make_unique<TlsInTls>(*c.tls, pool.tlsContext());
    co_await tlsHandshake(*c.tlsInTls, r.host, out);
  } else {
    c.tls = std::make_unique<Tls>(c.socket, pool.tlsContext());
    co_await tlsHandshake(*c.tls, r.host, out);
  }
}

// Go accepts a status line without the space after the code ("HTTP/1.1
// 503"); the parser does not, so the space is put back before it looks. The
// reason phrase is taken here as sent, since the parser would stand in a
// standard one for an empty reason.
std::string takeStatusLine(beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.size());
  std::string_view line = data.substr(0, data.find("\r\n"));
  std::string reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
  if (line.size() != 12 || !line.starts_with("HTTP/")) return reason;
  std::string fixed(data.substr(0, 12));
  fixed += ' ';
  fixed += data.substr(12);
  buf.consume(buf.size());
  auto room = buf.prepare(fixed.size());
  asio::buffer_copy(room, asio::buffer(fixed));
  buf.commit(fixed.size());
  return reason;
}

template <class Stream>
asio::awaitable<void> exchangeOn(Connection& c, Stream& s, http::request<http::string_body>& req, bool head,
                                 std::size_t maxBody, Outcome& out) {
  ErrorCode ec;
  co_await http::async_write(s, req, redirect(ec));
  if (ec) {
    out.error = c.ioError("write", ec);
    co_return;
  }
  out.sent = true;
  auto readFailure = [&](const ErrorCode& e) {
    if (e == http::error::end_of_stream || e == asio::error::eof || e == ssl::error::stream_truncated)
      return Error::make(out.gotBytes ? "unexpected EOF" : "EOF").withKind(ErrorKind::EndOfStream);
    if (e == http::error::partial_message) return Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream);
    return c.ioError("read", e);
  };
  for (;;) {
    // The status line first, whole, so that it can be repaired.
    while (std::string_view(static_cast<const char*>(c.buffer.data().data()), c.buffer.size()).find("\r\n") ==
           std::string_view::npos) {
      if (c.buffer.size() > kMaxHeaderBytes) {
        out.error = Error::make("net/http: HTTP/1.x transport connection broken: malformed HTTP response");
        co_return;
      }
      std::size_t n = co_await s.async_read_some(c.buffer.prepare(4096), redirect(ec));
      c.buffer.commit(n);
      if (n > 0) out.gotBytes = true;
      if (ec) {
        out.error = readFailure(ec);
        co_return;
      }
    }
    std::string reason = takeStatusLine(c.buffer);

    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(maxBody);
    if (head) parser.skip(true);
    co_await http::async_read_header(s, c.buffer, parser, redirect(ec));
    if (ec == http::error::body_limit) {  // a Content-Length beyond the limit
      out.tooLarge = true;
      co_return;
    }
    if (ec) {
      out.error = ec == http::error::partial_message || ec == http::error::end_of_stream
                      ? readFailure(ec)
                      : Error::format("net/http: HTTP/1.x transport connection broken: {}", message(ec));
      co_return;
    }
    int status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;  // an interim answer
    out.headersDone = true;
    if (!parser.is_done()) co_await http::async_read(s, c.buffer, parser, redirect(ec));
    if (ec) {
      if (ec == http::error::body_limit)
        out.tooLarge = true;
      else
        out.error = readFailure(ec);
      co_return;
    }
    auto msg = parser.release();
    out.response.status = status;
    out.response.statusText = std::move(reason);  // the reason alone; HttpClient completes it
    for (const auto& field : msg) out.response.headers.emplace_back(field.name_string(), field.value());
    out.response.body = std::move(msg.body());
    out.reusable = msg.keep_alive() && !parser.need_eof();
    co_return;
  }
}

// The request as the HTTP stack holds it. The stack throws where a field is
// longer than it can hold (a host name from a 128 KiB URL): that becomes the
// request's error, not an abort.
Result<http::request<http::string_body>> buildRequest(const Request& in, const UrlParts& u, const Route& r,
                                                      bool& gzipAsked) try {
  http::request<http::string_body> req;
  req.version(11);
  req.method_string(in.method);
  std::string hostHeader = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (!u.port.empty()) hostHeader += ":" + u.port;
  req.target(r.absoluteForm() ? u.scheme + "://" + hostHeader + u.requestTarget() : u.requestTarget());
  req.set(http::field::host, hostHeader);
  if (!findHeader(in.headers, "User-Agent")) req.set(http::field::user_agent, fmt::format("kelvo/{}", buildinfo::kVersion));
  for (const auto& [name, value] : in.headers) req.insert(name, value);
  if (!u.userinfo.empty() && !findHeader(in.headers, "Authorization"))
    req.set(http::field::authorization, basicAuth(u.userinfo));
  if (r.absoluteForm() && !r.proxy->userinfo.empty())
    req.set(http::field::proxy_authorization, basicAuth(r.proxy->userinfo));
  const bool bodyMethod = in.method == "POST" || in.method == "PUT" || in.method == "PATCH";
  if (!in.body.empty() || bodyMethod) req.set(http::field::content_length, std::to_string(in.body.size()));
  gzipAsked = !findHeader(in.headers, "Accept-Encoding") && in.method != "HEAD";
  if (gzipAsked) req.set(http::field::accept_encoding, "gzip");
  req.body() = in.body;
  return req;
} catch (const std::exception& e) {
  return fail(Error::format("http: cannot build the request: {}", e.what()));
}

}  // namespace

Transport::Transport(std::string caFile, std::string caPath) : pool_(std::make_unique<Pool>()) {
  pool_->caFile = std::move(caFile);
  pool_->caPath = std::move(caPath);
}

Transport::~Transport() = default;

std::expected<Response, ExchangeFailure> Transport::roundTrip(const Exchange& x) {
  Route route;
  route.tls = x.url.scheme == "https";
  route.host = x.url.host;
  route.port = x.url.effectivePort();
  if (x.proxy) {
    auto p = parseUrl(*x.proxy);
    if (!p) return std::unexpected(ExchangeFailure{.cause = proxyConnectError(p.error())});
    if (p->scheme != "http" && p->scheme != "https" && p->scheme != "socks5" && p->scheme != "socks5h")
      return std::unexpected(
          ExchangeFailure{.cause = Error::format("proxyconnect tcp: unknown proxy scheme {}", p->scheme)});
    route.proxy = std::move(*p);
  }
  const std::string key = route.key();
  bool gzipAsked = false;
  auto built = buildRequest(x.request, x.url, route, gzipAsked);
  if (!built) return std::unexpected(ExchangeFailure{.cause = std::move(built).error()});
  auto& req = *built;
  const bool head = x.request.method == "HEAD";

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn = attempt == 0 ? pool_->take(key) : nullptr;
    const bool reused = conn != nullptr;
    Outcome out;
    if (!conn) {
      conn = std::make_unique<Connection>();
      conn->key = key;
      Stop stop = drive(*conn, dial(*conn, route, *pool_, out), out, x.ctx, x.deadline);
      if (stop == Stop::Canceled) return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::Canceled});
      if (stop == Stop::DeadlinePassed)
        return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::DeadlinePassed});
      if (out.error) return std::unexpected(ExchangeFailure{.cause = std::move(*out.error)});
    }
    Stop stop = drive(
        *conn, conn->withStream([&](auto& s) { return exchangeOn(*conn, s, req, head, x.maxBody, out); }), out,
        x.ctx, x.deadline);
    if (stop == Stop::Canceled) return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::Canceled});
    if (stop == Stop::DeadlinePassed)
      return std::unexpected(
          ExchangeFailure{.why = ExchangeFailure::Why::DeadlinePassed, .headersDone = out.headersDone});
    if (out.tooLarge) return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::BodyTooLarge});
    if (out.error) {
      // A kept-alive connection the server closed meanwhile: the request
      // never got an answer, so it goes once more on a new connection.
      if (reused && !out.gotBytes) continue;
      return std::unexpected(ExchangeFailure{.cause = std::move(*out.error)});
    }

    Response resp = std::move(out.response);
    auto encoding = findHeader(resp.headers, "Content-Encoding");
    if (gzipAsked && encoding && asciiEqualFold(*encoding, "gzip") && !resp.body.empty()) {
      bool tooLarge = false;
      auto decoded = gunzip(resp.body, x.maxBody, tooLarge);
      if (tooLarge) return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::BodyTooLarge});
      if (!decoded) return std::unexpected(ExchangeFailure{.cause = decoded.error()});
      resp.body = std::move(*decoded);
      std::erase_if(resp.headers, [](const auto& h) {
        return asciiEqualFold(h.first, "Content-Encoding") || asciiEqualFold(h.first, "Content-Length");
      });
    }
    if (out.reusable) pool_->give(std::move(conn));
    return resp;
  }
}

}  // namespace kelvo::client
