/*
 * Runs an HTTP, HTTPS and WebSocket server on one Asio I/O context. The accept loop makes a
 * session for each connection, which reads a request, hands it to the route handler, writes the
 * answer and then reads the next request or closes. An accepted upgrade moves the stream into a
 * WebSocket session, whose route code runs on its own thread and posts its stream operations back
 * to the I/O thread. Sessions stay alive through the shared pointers held by their pending
 * callbacks, while the server keeps weak ones for stopping them. A server is set up by listen(),
 * serves inside run() and ends through stop() or a signal, which gives open sessions a grace
 * period.
 */
#include "sim/server/http_server.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <list>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <thread>

#include "core/quote.h"

namespace kelvo::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A longer request header makes the parser fail with header_limit, which is answered with 431.
constexpr size_t kHeaderLimit = 64 * 1024;
// Bounds the TLS and WebSocket handshakes, reading a body and writing an answer. Waiting for the
// next request uses the idle_timeout option instead.
constexpr std::chrono::seconds kIoTimeout{30};
// The most that is read and thrown away after refusing a request, so a client that keeps sending
// cannot hold the connection.
constexpr size_t kLingerLimit = 16 * 1024 * 1024;
// How often an answer that is not ready yet is asked for again.
constexpr std::chrono::milliseconds kPollInterval{10};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isLoopback(const asio::ip::address& a) {
  if (a.is_loopback()) return true;
  return a.is_v6() && a.to_v6().is_v4_mapped() &&
         asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
}

// A connection, seen by the server only to be stopped.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the connection now when it is idle, or after the answer in progress.
  virtual void shutdown() = 0;
};

}  // namespace

// State shared by the sessions. It is changed from callbacks on the I/O thread, which is why no
// lock guards it; code on another thread has to post its work to `ioc`.
struct HttpServer::Impl {
  // Declared first and so destroyed last, because the acceptor, signal set and timer below are
  // bound to it.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::signal_set signals{ioc};
  asio::steady_timer stop_timer{ioc};
  std::optional<ssl::context> tls;
  ServerOptions opts;
  HttpHandler handler;
  UpgradeHandler upgrade;
  std::string base_url;
  std::string reach;  // which interfaces a wildcard address covers
  uint16_t port = 0;
  // Weak, so the list does not keep finished connections alive; an expired entry means the session
  // is gone, which waitForSessions() counts on.
  std::list<std::weak_ptr<SessionBase>> sessions;
  uint64_t accepted = 0;
  bool stopping = false;
  std::chrono::steady_clock::time_point stop_deadline;

  void accept();
  void beginStop();
  void waitForSessions();
};

namespace {

// A connection after an accepted WebSocket upgrade. The route's session runs
// on a thread of its own and reaches the stream through blocking calls that
// post the operations to the server's I/O thread, so the stream is only ever
// touched there.
template <class Stream>
class WsSession : public SessionBase, public WebSocketChannel, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(HttpServer::Impl& server, Stream stream, http::request<http::string_body> req, WebSocketSession run)
      : server_(server), ws_(std::move(stream)), req_(std::move(req)), run_(std::move(run)) {}

  void start() {
    // The WebSocket layer has its own timeouts, and the TCP stream's timer, still set from reading
    // the request, would otherwise cut the session off.
    beast::get_lowest_layer(ws_).expires_never();
    // Thirty seconds for the opening and closing handshakes, no idle limit and no keep-alive
    // pings, so a silent peer stays connected.
    ws_.set_option(websocket::stream_base::timeout{kIoTimeout, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "kelvo-sim"); }));
    ws_.async_accept(req_, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->closeSocket();
      // The route code blocks, so it must not run on the I/O thread, where it would wait for
      // operations that this very thread has to carry out. The captured `self` keeps the session
      // alive until the thread ends.
      std::thread([self] {
        try {
          self->run_(*self);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "kelvo-sim: websocket session: %s\n", e.what());
        }
        // Posted rather than called directly, since the socket may only be touched on the I/O
        // thread.
        asio::post(self->server_.ioc, [self] { self->closeSocket(); });
      }).detach();
    });
  }

  // Does not wait for the route: closing the socket makes its pending read or write fail, and the
  // route sees that as an error.
  void shutdown() override { closeSocket(); }

  // Posts the read to the I/O thread and blocks the calling thread until one whole message has
  // arrived. A closed connection and a stopped server both come back as errors.
  Result<WebSocketFrame> read() override {
    // Shared with the callback, which may still run after await() has given up and this call has
    // returned.
    auto done = std::make_shared<std::promise<std::pair<beast::error_code, WebSocketFrame>>>();
    auto fut = done->get_future();
    asio::post(server_.ioc, [self = this->shared_from_this(), done] {
      self->ws_.async_read(self->buffer_, [self, done](beast::error_code ec, size_t) {
        WebSocketFrame f;
        if (!ec) {
          f.binary = self->ws_.got_binary();
          f.data = beast::buffers_to_string(self->buffer_.data());
        }
        // Emptied on failure too, so the next message does not start with leftover bytes.
        self->buffer_.consume(self->buffer_.size());
        done->set_value({ec, std::move(f)});
      });
    });
    auto r = await(fut);
    if (!r) return fail("websocket: server stopped");
    if (r->first) return fail(Error::make("websocket read: " + r->first.message()));
    return std::move(r->second);
  }

  Result<void> write(std::string_view data, bool binary) override {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    // Copied because `data` is only a view, and the posted write can outlast this call when the
    // server stops.
    auto payload = std::make_shared<std::string>(data);
    asio::post(server_.ioc, [self = this->shared_from_this(), done, payload, binary] {
      // The frame type is a setting of the stream, so it is set in the same posted step as the
      // write it applies to.
      self->ws_.binary(binary);
      self->ws_.async_write(asio::buffer(*payload),
                            [done, payload](beast::error_code ec, size_t) { done->set_value(ec); });
    });
    auto ec = await(fut);
    if (!ec) return fail("websocket: server stopped");
    if (*ec) return fail(Error::make("websocket write: " + ec->message()));
    return {};
  }

  // Sends a close frame with `code` and waits for the peer's own, for at most the handshake
  // timeout set in start().
  Result<void> close(uint16_t code) override {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    asio::post(server_.ioc, [self = this->shared_from_this(), done, code] {
      self->ws_.async_close(websocket::close_reason(code), [done](beast::error_code ec) { done->set_value(ec); });
    });
    auto ec = await(fut);
    if (!ec) return fail("websocket: server stopped");
    if (*ec) return fail(Error::make("websocket close: " + ec->message()));
    return {};
  }

  // Blocks until the connection ends or the server stops. The promised value carries no meaning;
  // it only wakes the caller.
  void ignorePeer() override {
    auto done = std::make_shared<std::promise<bool>>();
    auto fut = done->get_future();
    asio::post(server_.ioc, [self = this->shared_from_this(), done] { self->dropIncoming(done); });
    (void)await(fut);
  }

 private:
  // Reads below the WebSocket, so that no ping is ever answered.
  void dropIncoming(std::shared_ptr<std::promise<bool>> done) {
    // Reads from the TCP socket itself, so over TLS the dropped bytes are still encrypted. The
    // WebSocket stream misses whatever is consumed here, so read() cannot be used sensibly
    // afterwards.
    beast::get_lowest_layer(ws_).socket().async_read_some(
        asio::buffer(dropped_), [self = this->shared_from_this(), done](beast::error_code ec, size_t) {
          if (ec) return done->set_value(true);
          self->dropIncoming(done);
        });
  }

  // Waits for an operation's outcome; nullopt when the server stopped
  // running its I/O thread first.
  template <class T>
  std::optional<T> await(std::future<T>& fut) {
    // A stopped I/O context runs no more callbacks, so a plain wait could block forever. Checking
    // every 50 ms lets the route thread notice the stop and return.
    while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (server_.ioc.stopped()) return std::nullopt;
    return fut.get();
  }

  // Ends the TCP connection without a WebSocket close frame. Errors are ignored because the peer,
  // shutdown() or the end of the route may have closed the socket already.
  void closeSocket() {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  HttpServer::Impl& server_;
  websocket::stream<Stream> ws_;
  http::request<http::string_body> req_;
  WebSocketSession run_;
  beast::flat_buffer buffer_;
  std::array<char, 4096> dropped_{};
};

// One plain HTTP or HTTPS connection, serving its requests one after another. `busy_` tells
// shutdown() whether a request is under way, and `server_.stopping` is checked after each answer
// so that a busy session closes itself.
template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(HttpServer::Impl& server, Stream stream, bool tls, bool loopback)
      : server_(server), stream_(std::move(stream)), delay_(server.ioc), tls_(tls), loopback_(loopback) {}

  void start() {
    // A plain stream can read at once, while a TLS stream must finish its handshake first.
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      readHeader();
    } else {
      beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->readHeader();
      });
    }
  }

  void shutdown() override {
    if (!busy_) close();
  }

 private:
  void readHeader() {
    if (server_.stopping) return close();
    // A parser handles a single message, so each request gets a new one. `buffer_` is kept, as it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(server_.opts.body_limit);
    // Covers both the quiet time between requests and the arrival of the whole header.
    beast::get_lowest_layer(stream_).expires_after(server_.opts.idle_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    // A Content-Length above the limit is already known here, so the request is refused before its
    // body is read and before a waiting client is told to continue.
    if (ec == http::error::body_limit) return dispatch(true);
    if (ec) {
      // A request we cannot even parse gets a plain 400 before we hang up;
      // a closed, broken or idle connection just ends.
      if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
          ec.category() != beast::error_code(http::error::bad_method).category())
        return close();
      return writeBadRequest(ec == http::error::header_limit ? 431 : 400);
    }
    // From here until the answer is written, shutdown() leaves the connection open.
    busy_ = true;
    auto& req = parser_->get();
    // Such a client holds its body back until it gets the interim 100 response, so reading the
    // body first would stall until the timeout.
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
      http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      // A chunked body declares no length, so going over the limit may show only while reading.
      if (ec == http::error::body_limit) return self->dispatch(true);
      if (ec) return self->close();
      self->dispatch(false);
    });
  }

  // Turns the parsed message into an HttpRequest and picks who answers it: the upgrade handler for
  // a WebSocket request, if it takes it, or else the normal handler. Both run on the I/O thread,
  // so a slow one holds up the other connections; long waits belong in `delay` or `later`.
  void dispatch(bool too_large) {
    busy_ = true;
    auto& req = parser_->get();
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    // "/a?b=1" gives the path "/a" and the query "b=1". Without a "?", q is npos and the path is
    // the whole target.
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& f : req) r.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
    if (!too_large) r.body = std::move(req.body());
    r.body_too_large = too_large;
    r.from_loopback = loopback_;
    r.connections_accepted = server_.accepted;
    r.tls = tls_;
    version_ = req.version();
    // After a refused body the connection cannot be reused, as the unread bytes would be taken for
    // the next request.
    keep_alive_ = !too_large && req.keep_alive();
    unread_body_ = too_large;

    // An upgrade request for a WebSocket route hands the stream to a
    // websocket session instead of being answered as plain HTTP.
    if (server_.upgrade && websocket::is_upgrade(req)) {
      std::optional<UpgradeResult> up;
      try {
        up = server_.upgrade(r);
      } catch (const std::exception& e) {
        up = HttpResponse::text(500, std::string("internal error: ") + e.what() + "\n");
      }
      // An empty result means the route does not handle upgrades, and the request goes on to the
      // normal handler below.
      if (up) {
        if (auto* refusal = std::get_if<HttpResponse>(&*up)) {
          keep_alive_ = false;
          return answer(std::move(*refusal));
        }
        // The stream moves to the new session, so nothing here may use `stream_` or the parser
        // afterwards. This session starts no further operation and is freed once the current
        // callback lets go of it.
        auto ws = std::make_shared<WsSession<Stream>>(server_, std::move(stream_), parser_->release(),
                                                      std::get<WebSocketSession>(std::move(*up)));
        // Registered like other connections, so that stopping the server closes it and waits for
        // its route thread.
        server_.sessions.push_back(ws);
        return ws->start();
      }
    }

    HttpResponse out;
    try {
      out = server_.handler(r);
    } catch (const std::exception& e) {
      out = HttpResponse::text(500, std::string("internal error: ") + e.what() + "\n");
    }
    // With a delay of 250 ms, `later` is first asked after 250 ms and then every 10 ms; with no
    // delay, the first wait is 10 ms too.
    if (out.later) return awaitLater(std::move(out.later), out.delay.count() > 0 ? out.delay : kPollInterval);
    respond(std::move(out));
  }

  // Answers after the answer's delay.
  void respond(HttpResponse out) {
    if (out.delay.count() > 0) {
      delay_.expires_after(out.delay);
      delay_.async_wait([self = this->shared_from_this(), out = std::move(out)](beast::error_code ec) mutable {
        // close() cancels the timer, which brings this callback here with an error; closing a
        // second time does no harm.
        if (ec) return self->close();
        self->answer(std::move(out));
      });
      return;
    }
    answer(std::move(out));
  }

  // Asks `later` for the answer after `after`, and again until it has one.
  void awaitLater(std::function<std::optional<HttpResponse>()> later, std::chrono::milliseconds after) {
    delay_.expires_after(after);
    delay_.async_wait([self = this->shared_from_this(), later = std::move(later)](beast::error_code ec) mutable {
      if (ec) return self->close();
      std::optional<HttpResponse> out;
      try {
        out = later();
      } catch (const std::exception& e) {
        out = HttpResponse::text(500, std::string("internal error: ") + e.what() + "\n");
      }
      // Moves the function into the next wait, so state it keeps between calls is preserved.
      if (!out) return self->awaitLater(std::move(later), kPollInterval);
      // Goes through respond(), so a delay set on the final answer is still kept.
      self->respond(std::move(*out));
    });
  }

  // Writes the answer and decides what follows: linger after an unread body, close, or wait for
  // the next request.
  void answer(HttpResponse out) {
    if (out.drop) return close();
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version_);
    res->result(static_cast<unsigned>(out.status));
    if (out.status == 499) res->reason("Client Closed Request");
    res->set(http::field::server, "kelvo-sim");
    // Replaces fields of the same name, so a route can override the Server field set above, and
    // the last of several equal names wins.
    for (auto& [k, v] : out.headers) res->set(k, v);
    res->body() = std::move(out.body);
    bool keep = keep_alive_ && !server_.stopping;
    res->keep_alive(keep);
    // Derives Content-Length from the body, so it has to come after the body is set.
    res->prepare_payload();
    // Starts a fresh 30 seconds, since the handler or a delay may have used up the time set for
    // reading.
    beast::get_lowest_layer(stream_).expires_after(kIoTimeout);
    // The callback holds `res` because the write refers to the message until it completes.
    http::async_write(stream_, *res, [self = this->shared_from_this(), res, keep](beast::error_code ec, size_t) {
      self->busy_ = false;
      if (!ec && self->unread_body_) return self->lingerClose();
      // `stopping` is checked again because a stop may have begun during the write, when
      // shutdown() skipped this busy session.
      if (ec || !keep || self->server_.stopping) return self->close();
      self->readHeader();
    });
  }

  // After refusing a body we did not read, read and drop what the client is
  // still sending for a moment, so that closing does not reset the connection
  // before the client has read our answer.
  void lingerClose() {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(stream_).socket();
    // Closing just the sending side tells the client that the answer is complete while its data
    // can still be received.
    sock.shutdown(tcp::socket::shutdown_send, ec);
    // Set once and not renewed by discardMore(), so lingering lasts about a second in total,
    // however steadily data arrives.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(1));
    discard_ = std::make_shared<std::array<char, 16384>>();
    discardMore(0);
  }

  // `total` counts the bytes dropped so far. The end of the client's data, the timeout and passing
  // 16 MiB each end the loop by closing.
  void discardMore(size_t total) {
    beast::get_lowest_layer(stream_).async_read_some(
        asio::buffer(*discard_), [self = this->shared_from_this(), total](beast::error_code ec, size_t n) {
          if (ec || total + n > kLingerLimit) return self->close();
          self->discardMore(total + n);
        });
  }

  void writeBadRequest(int status) {
    busy_ = true;
    keep_alive_ = false;
    // The rest of the malformed request may still be arriving, so answer() has to linger before
    // closing here as well.
    unread_body_ = true;
    HttpResponse out = HttpResponse::text(status, status == 431 ? "request header too large\n" : "malformed request\n");
    // Nothing usable was parsed, so the answer is sent as HTTP/1.1 rather than with the version of
    // an earlier request.
    version_ = 11;
    answer(std::move(out));
  }

  // May be called repeatedly, as socket errors are ignored. Closing makes pending operations
  // finish with an error, and cancelling the timer does the same for a waiting answer, so their
  // callbacks release the session.
  void close() {
    busy_ = false;
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(stream_).socket();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    delay_.cancel();
  }

  HttpServer::Impl& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer delay_;
  bool tls_;
  bool loopback_;
  bool busy_ = false;
  bool keep_alive_ = false;
  bool unread_body_ = false;
  std::shared_ptr<std::array<char, 16384>> discard_;
  // Beast's form of the version: 11 is HTTP/1.1 and 10 is HTTP/1.0.
  unsigned version_ = 11;
};

}  // namespace

// Keeps one accept pending at a time; its callback starts the session and then calls accept()
// again.
void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) return;
      return accept();  // a failed accept (out of descriptors, aborted peer) must not stop the server
    }
    if (stopping) return;
    ++accepted;
    beast::error_code ep_ec;
    auto peer = sock.remote_endpoint(ep_ec);
    // A peer that has already gone has no address, and then counts as not loopback.
    bool loopback = !ep_ec && isLoopback(peer.address());
    // Drops entries of finished connections on each accept, so the list does not grow for as long
    // as the server runs.
    sessions.remove_if([](const auto& w) { return w.expired(); });
    if (tls) {
      auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(sock)), *tls), true, loopback);
      sessions.push_back(s);
      s->start();
    } else {
      auto s = std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(sock)), false, loopback);
      sessions.push_back(s);
      s->start();
    }
    accept();
  });
}

// Has to run on the I/O thread, which both the signal callback and stop() ensure. A second call
// returns at once, so a signal and stop() may both arrive.
void HttpServer::Impl::beginStop() {
  if (stopping) return;
  // Set before the sessions are told, so that a busy one closes after its answer instead of
  // reading another request.
  stopping = true;
  beast::error_code ec;
  acceptor.close(ec);
  signals.cancel(ec);
  for (auto& w : sessions)
    if (auto s = w.lock()) s->shutdown();
  stop_deadline = std::chrono::steady_clock::now() + opts.stop_grace;
  waitForSessions();
}

// Checks every 20 ms whether the sessions are gone. At the deadline it stops the I/O context
// anyway, which makes run() return and frees route threads blocked in await().
void HttpServer::Impl::waitForSessions() {
  sessions.remove_if([](const auto& w) { return w.expired(); });
  if (sessions.empty() || std::chrono::steady_clock::now() >= stop_deadline) {
    ioc.stop();
    return;
  }
  stop_timer.expires_after(std::chrono::milliseconds(20));
  stop_timer.async_wait([this](beast::error_code) { waitForSessions(); });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the Impl needs its full type.
HttpServer::~HttpServer() = default;

// Sets up TLS, binds the socket and queues the first accept. Clients can connect once this
// returns, but they are not served until run() is called.
Result<std::unique_ptr<HttpServer>> HttpServer::listen(const ServerOptions& opts, HttpHandler handler,
                                                       UpgradeHandler upgrade) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  impl->handler = std::move(handler);
  impl->upgrade = std::move(upgrade);

  std::string host = opts.host == "localhost" || opts.host.empty() ? "127.0.0.1" : opts.host;
  // Accepts an IPv6 address in URL form: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  beast::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  // Apart from "localhost", names are not looked up, so another host name ends here.
  if (ec) return failf("invalid listen address {}: {}", goQuote(opts.host), "not an IP address");

  if (!opts.tls_cert_file.empty() || !opts.tls_key_file.empty()) {
    if (opts.tls_cert_file.empty() || opts.tls_key_file.empty())
      return fail("--tls-cert and --tls-key must be given together");
    impl->tls.emplace(ssl::context::tls_server);
    // Leaves TLS 1.2 and newer.
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    impl->tls->use_certificate_chain_file(opts.tls_cert_file, ec);
    if (ec) return failf("load TLS certificate {}: {}", opts.tls_cert_file, ec.message());
    impl->tls->use_private_key_file(opts.tls_key_file, ssl::context::pem, ec);
    if (ec) return failf("load TLS key {}: {}", opts.tls_key_file, ec.message());
  }

  tcp::endpoint ep(addr, opts.port);
  // Each step runs only if those before it worked, so `ec` keeps the first failure for the message
  // below.
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failf("listen on {}:{}: {}", opts.host, opts.port, ec.message());
  // Read back from the socket because the system picks the port when port 0 was asked for.
  impl->port = impl->acceptor.local_endpoint().port();

  // What the socket is really bound to, never a friendlier address: a user
  // who bound every interface must read so.
  const auto bound = impl->acceptor.local_endpoint().address();
  std::string shown = bound.to_string();
  if (bound.is_v6()) shown = "[" + shown + "]";
  impl->base_url = fmt::format("{}://{}:{}", impl->tls ? "https" : "http", shown, impl->port);
  if (bound.is_unspecified() && bound.is_v6()) {
    asio::ip::v6_only v6only(false);
    // Whether an IPv6 wildcard socket also takes IPv4 depends on this option, whose default varies
    // by system, so the socket is asked.
    impl->acceptor.get_option(v6only, ec);
    impl->reach = !ec && v6only.value() ? "every IPv6 interface" : "every interface, IPv6 and IPv4";
  } else if (bound.is_unspecified()) {
    impl->reach = "every IPv4 interface";
  }

  if (opts.stop_on_signals) {
    impl->signals.add(SIGINT);
    impl->signals.add(SIGTERM);
    // The raw pointer stays valid when `impl` moves into the HttpServer below, because the Impl
    // itself does not move. When beginStop() cancels the wait, `e` is set and nothing happens.
    impl->signals.async_wait([p = impl.get()](beast::error_code e, int) {
      if (!e) p->beginStop();
    });
  }
  impl->accept();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }
std::string HttpServer::baseUrl() const { return impl_->base_url; }
std::string HttpServer::reach() const { return impl_->reach; }

// Blocks the caller, whose thread becomes the I/O thread, until the stop has finished.
void HttpServer::run() { impl_->ioc.run(); }

// Can be called from another thread, as it only posts the work. It returns before the server has
// stopped; the return of run() marks the end.
void HttpServer::stop() {
  asio::post(impl_->ioc, [p = impl_.get()] { p->beginStop(); });
}

}  // namespace kelvo::sim
