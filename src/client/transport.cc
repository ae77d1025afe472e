#include "client/transport.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include "client/dialer.h"
#include "client/gzip.h"
#include "client/userinfo.h"
#include "core/build_info.h"
#include "core/strings_fold.h"

namespace kelvo::client {
namespace {

using ErrorCode = boost::system::error_code;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t kMaxIdleConnections = 8;
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

auto redirect(ErrorCode& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string message(const ErrorCode& ec) { return goSystemMessage(ec.message()); }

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

// One kept-alive connection and what has been read from it beyond the last
// answer.
struct Connection {
  std::unique_ptr<NetStream> stream;
  beast::flat_buffer buffer;
  std::string key;

  // An idle connection is still usable when the peer has neither closed it
  // nor sent anything unasked.
  bool idleAndOpen() { return buffer.size() == 0 && stream->quietAndOpen(); }
};

struct Transport::Pool {
  TlsTrust trust;
  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;  // most recently used last

  Pool(std::string caFile, std::string caPath) : trust(std::move(caFile), std::move(caPath)) {}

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

// What the exchange coroutine reports back.
struct Outcome {
  std::optional<Error> error;
  bool sent = false;         // the request reached the socket
  bool gotBytes = false;     // some of the response arrived
  bool headersDone = false;  // the final response's head arrived
  bool tooLarge = false;
  bool reusable = false;
  Response response;
};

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

asio::awaitable<void> exchangeOn(Connection& c, http::request<http::string_body>& req, bool head, std::size_t maxBody,
                                 Outcome& out) {
  NetStream& s = *c.stream;
  ErrorCode ec;
  co_await http::async_write(s, req, redirect(ec));
  if (ec) {
    out.error = s.ioError("write", ec);
    co_return;
  }
  out.sent = true;
  auto readFailure = [&](const ErrorCode& e) {
    if (e == http::error::end_of_stream || e == asio::error::eof || e == asio::ssl::error::stream_truncated)
      return Error::make(out.gotBytes ? "unexpected EOF" : "EOF").withKind(ErrorKind::EndOfStream);
    if (e == http::error::partial_message) return Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream);
    return s.ioError("read", e);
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
  const std::string hostHeader = u.hostHeader();
  req.target(r.absoluteForm() ? u.scheme + "://" + hostHeader + u.requestTarget() : u.requestTarget());
  req.set(http::field::host, hostHeader);
  if (!findHeader(in.headers, "User-Agent")) req.set(http::field::user_agent, fmt::format("kelvo/{}", buildinfo::kVersion));
  for (const auto& [name, value] : in.headers) req.insert(name, value);
  if (!u.userinfo.empty() && !findHeader(in.headers, "Authorization"))
    req.set(http::field::authorization, basicAuthorization(u.userinfo));
  if (r.absoluteForm() && !r.proxy->userinfo.empty())
    req.set(http::field::proxy_authorization, basicAuthorization(r.proxy->userinfo));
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

Transport::Transport(std::string caFile, std::string caPath)
    : pool_(std::make_unique<Pool>(std::move(caFile), std::move(caPath))) {}

Transport::~Transport() = default;

std::expected<Response, ExchangeFailure> Transport::roundTrip(const Exchange& x) {
  Route route;
  route.tls = x.url.scheme == "https";
  route.host = x.url.host;
  route.port = x.url.effectivePort();
  if (x.proxy) {
    auto p = proxyUrl(*x.proxy);
    if (!p) return std::unexpected(ExchangeFailure{.cause = std::move(p.error())});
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
      auto dialled = dial(x.ctx, x.deadline,
                          DialTarget{.host = route.host,
                                     .port = route.port,
                                     .tls = route.tls,
                                     .proxy = route.proxy,
                                     .forwardPlainHttp = true},
                          pool_->trust);
      if (!dialled) {
        DialFailure& f = dialled.error();
        if (f.why == Stop::Canceled) return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::Canceled});
        if (f.why == Stop::DeadlinePassed)
          return std::unexpected(ExchangeFailure{.why = ExchangeFailure::Why::DeadlinePassed});
        return std::unexpected(ExchangeFailure{.cause = std::move(f.cause)});
      }
      conn = std::make_unique<Connection>();
      conn->stream = std::move(*dialled);
      conn->key = key;
    }
    std::exception_ptr thrown;
    Stop stop = drive(*conn->stream, exchangeOn(*conn, req, head, x.maxBody, out), x.ctx, x.deadline, thrown);
    if (thrown) out.error = internalFailure(thrown);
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
