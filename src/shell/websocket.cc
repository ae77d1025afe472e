/*
 * Runs a WebSocket connection on an I/O thread of its own and offers blocking calls on top of it.
 * The dial connects and completes the handshake first, and only then starts the thread. From there
 * on, reads, writes and closes are posted to the stream's loop, and a caller of read or write
 * waits on a promise that the completion handler fulfils. The keepalive timer runs on the same
 * loop, so its plain fields need no lock; the two flags that calling threads also use are atomic.
 */
#include "shell/websocket.h"

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "client/dialer.h"
#include "client/url.h"
#include "core/duration.h"
#include "shell/normal_exit.h"

namespace kelvo::shell {
namespace {

namespace websocket = boost::beast::websocket;
using Ws = websocket::stream<kelvo::client::NetStream&>;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A dynamic buffer over a std::string that the read fills in place.
using ReadBuffer = asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;

constexpr size_t kRefusalBodyLimit = 1024;
// How much of a message one read takes from the connection at most.
constexpr size_t kReadChunk = 64 * 1024;

// The connection ended in the middle of the handshake.
Error unexpectedEOF() { return Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream); }

// Where the handshake goes: the dial target, the Host header and the request
// target (path and query).
struct Target {
  client::DialTarget dial;
  std::string hostHeader;
  std::string path;
};

// Turns the URL and the optional proxy into everything the handshake needs. A malformed URL,
// another scheme or a bad proxy URL fails here, before a connection is attempted.
Result<Target> makeTarget(const std::string& url, const std::optional<std::string>& proxy) {
  TRY(client::UrlParts u, client::parseUrl(url));
  if (u.scheme != "ws" && u.scheme != "wss") return fail(Error::make("malformed ws or wss URL"));
  Target t;
  t.dial.tls = u.scheme == "wss";
  t.dial.host = u.host;
  t.dial.port = u.effectivePort();
  if (proxy) {
    TRY(client::UrlParts p, client::proxyUrl(*proxy));
    t.dial.proxy = std::move(p);
  }
  t.hostHeader = u.hostHeader();
  t.path = u.requestTarget();
  return t;
}

// Makes a co_await store its error in `ec` instead of throwing; `ec` is held by reference and must
// outlive the operation.
auto redirect(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace

// Member order matters: `ws` refers to `*stream`, and the timer and work guard use its loop, so
// `stream` is declared first and destroyed after them. Handlers capture the address of this
// object, so it must stay in place while the thread runs.
struct WebSocketConn::Impl {
  std::unique_ptr<client::NetStream> stream;
  std::optional<Ws> ws;
  std::optional<asio::steady_timer> keepaliveTimer;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::string readData;  // the message being read
  std::atomic<bool> closed{false};

  // The keepalive's state, touched only on the I/O thread.
  Clock::duration interval{};
  std::size_t maxMessageBytes = 0;
  Clock::time_point lastHeard;
  bool reading = false;       // a read waits for the service
  bool pingedSinceHeard = false;
  bool pinging = false;       // a ping is being written
  std::atomic<bool> silent{false};  // the keepalive gave up on the service

  // The thread must be joined before the members go, because its handlers use them. Stopping the
  // loop makes run() return even with operations pending, so the join does not wait for the
  // service.
  ~Impl() {
    closeNetwork();
    work.reset();
    if (stream) stream->loop().stop();
    if (thread.joinable()) thread.join();
  }

  // Starts the I/O thread once the handshake is done.
  void start() {
    lastHeard = Clock::now();
    // Control frames (ping, pong, close) count as hearing from the service too; a pong is what an
    // otherwise idle session is kept alive by.
    ws->control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    keepaliveTimer.emplace(stream->loop());
    armKeepalive();
    // Keeps run() from returning when nothing is pending. After closeNetwork() has cancelled the
    // timer, a later read or write would otherwise post to a loop that nobody runs and wait
    // forever on its promise.
    work.emplace(stream->loop().get_executor());
    // A loop left stopped by earlier use would make run() return at once, so this comes before the
    // thread starts.
    stream->loop().restart();
    thread = std::thread([this] { stream->loop().run(); });
  }

  void closeNetwork() {
    // Set before the abort is posted, so that the errors the abort causes are already reported as
    // a closed connection. The abort itself runs on the loop, where it cannot overlap a handler.
    closed.store(true);
    if (!stream) return;
    asio::post(stream->loop(), [this] {
      if (keepaliveTimer) keepaliveTimer->cancel();
      stream->abort();
    });
  }

  void heard() {
    // Does not move a timer that is already armed; its handler works out the silence afresh when
    // it fires.
    lastHeard = Clock::now();
    pingedSinceHeard = false;
  }

  // Pings after one interval of silence, gives up after two. Only time in
  // which a read waits counts: while nobody reads, the service cannot be
  // heard, whatever it sends.
  void armKeepalive() {
    // With a 25s interval and the last byte heard at 0s, the timer fires at 25s, a ping goes out
    // and the next check is at 50s. If the pong came at 26s, the silence at 50s is only 24s, so
    // nothing is sent and the timer is set for 51s. Without a pong the connection is aborted at
    // 50s.
    keepaliveTimer->expires_at(lastHeard + (pingedSinceHeard ? 2 * interval : interval));
    keepaliveTimer->async_wait([this](beast::error_code ec) {
      if (ec || closed.load()) return;
      const auto quiet = Clock::now() - lastHeard;
      if (!reading) {
        heard();
      } else if (quiet >= 2 * interval) {
        // Set before the abort, so that the read or write it wakes reports the silence rather than
        // a closed connection. Returning without arming again ends the keepalive.
        silent.store(true);
        stream->abort();
        return;
      } else if (quiet >= interval && !pingedSinceHeard) {
        pingedSinceHeard = true;
        // The stream allows one ping at a time. An earlier one can still be unwritten when data
        // arrived in the meantime and a new silence began.
        if (!pinging) {
          pinging = true;
          ws->async_ping({}, [this](beast::error_code) { pinging = false; });
        }
      }
      armKeepalive();
    });
  }

  Error silenceError() const {
    return Error::format("websocket: the service sent nothing for {}, not even an answer to a ping",
                         formatDuration(2 * interval));
  }

  // Errors that follow from closing this side get the ConnectionClosed kind; the stream words the
  // others.
  Error ioError(std::string_view op, const beast::error_code& ec) const {
    if (closed.load() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
      return Error::format("{} tcp {}->{}: use of closed network connection", op, stream->localAddr(),
                           stream->remoteAddr())
          .withKind(ErrorKind::ConnectionClosed);
    return stream->ioError(op, ec);
  }

  // Reads the rest of a message a chunk at a time, so that every chunk
  // counts as hearing from the service.
  template <class Done>
  void readSome(std::shared_ptr<ReadBuffer> buf, Done done) {
    // Each call takes at most 64 KiB, so a 150 KiB message needs at least three. The shared
    // pointer carries the buffer from one call to the next, and `reading` is cleared before `done`
    // so that the time between two reads is not held against the service.
    ws->async_read_some(*buf, kReadChunk, [this, buf, done](beast::error_code ec, size_t) mutable {
      if (!ec) heard();
      if (!ec && !ws->is_message_done()) return readSome(std::move(buf), std::move(done));
      reading = false;
      done(ec);
    });
  }
};

WebSocketConn::WebSocketConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketConn::~WebSocketConn() = default;

std::expected<std::unique_ptr<WebSocketConn>, DialFailure> WebSocketConn::dial(const Context& ctx, const std::string& url,
                                                                               const DialOptions& opts) {
  auto target = makeTarget(url, opts.proxy);
  if (!target) return std::unexpected(DialFailure{target.error(), std::nullopt});
  Context dialCtx = ctx.withTimeout(opts.handshakeTimeout);
  // Prefers the context's own error and falls back to the deadline error when the context has not
  // recorded one yet.
  auto ended = [&] { return DialFailure{dialCtx.err().value_or(Context::deadlineError()), std::nullopt}; };
  if (dialCtx.done()) return std::unexpected(ended());
  const Clock::time_point deadline = *dialCtx.deadline();

  client::TlsTrust trust = client::TlsTrust::fromEnvironment();
  auto stream = client::dial(dialCtx, deadline, target->dial, trust);
  if (!stream) {
    if (stream.error().why != client::Stop::None) return std::unexpected(ended());
    return std::unexpected(DialFailure{std::move(stream.error().cause), std::nullopt});
  }

  auto impl = std::make_unique<Impl>();
  impl->stream = std::move(*stream);
  // A zero interval would ping without pause.
  impl->interval = std::chrono::duration_cast<Clock::duration>(
      opts.keepalive > std::chrono::nanoseconds::zero() ? opts.keepalive : kDefaultKeepalive);
  impl->maxMessageBytes = opts.maxMessageBytes;
  impl->ws.emplace(*impl->stream);
  Ws& ws = *impl->ws;
  ws.set_option(websocket::stream_base::decorator([headers = opts.headers](websocket::request_type& req) {
    // Erased before the caller's headers are set, so a User-Agent among them would survive. For a
    // repeated name the last value wins, since set() replaces.
    req.erase(http::field::user_agent);
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  ws.read_message_max(opts.maxMessageBytes);

  websocket::response_type res;
  res.result(http::status::unknown);  // stays 0 unless an HTTP answer arrived
  beast::error_code ec;
  auto handshake = [&]() -> asio::awaitable<void> {
    co_await ws.async_handshake(res, target->hostHeader, target->path, redirect(ec));
  };
  std::exception_ptr thrown;
  client::Stop stop = client::drive(*impl->stream, handshake(), dialCtx, deadline, thrown);
  // Checked before `thrown` and `ec`, because a handshake that was cut short may also leave an
  // error there that only reflects the stop.
  if (stop != client::Stop::None) return std::unexpected(ended());
  if (thrown) return std::unexpected(DialFailure{client::internalFailure(thrown), std::nullopt});
  if (ec) {
    // A nonzero status means that an HTTP answer arrived but did not upgrade the connection, so
    // its status and the start of its body go to the caller.
    if (res.result_int() != 0) {
      HandshakeRefusal refusal;
      refusal.status = std::to_string(res.result_int());
      if (!res.reason().empty()) refusal.status += " " + std::string(res.reason());
      refusal.body = res.body().substr(0, kRefusalBodyLimit);
      return std::unexpected(DialFailure{Error::make("websocket: bad handshake"), std::move(refusal)});
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == http::error::partial_message)
      return std::unexpected(DialFailure{unexpectedEOF(), std::nullopt});
    return std::unexpected(DialFailure{impl->stream->ioError("read", ec), std::nullopt});
  }
  // Comes last: until here the dialing thread uses the stream and the fields directly, and
  // afterwards they belong to the I/O thread.
  impl->start();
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
  asio::post(impl->stream->loop(), [impl, done] {
    // Set on the I/O thread because the keepalive handler reads it there without a lock.
    impl->reading = true;
    // The payload is read straight into the message's own text, so a byte
    // of output is copied only where the frame is taken apart.
    auto buf = std::make_shared<ReadBuffer>(impl->readData);
    impl->readSome(buf, [impl, done](beast::error_code ec) {
      Outcome o;
      o.ec = ec;
      if (!ec) {
        o.msg.binary = impl->ws->got_binary();
        o.msg.data = std::move(impl->readData);
      } else if (ec == websocket::error::closed) {
        o.reason = impl->ws->reason();
      }
      // Gives the next message an empty buffer, also after a failed read that left part of a
      // message behind.
      impl->readData = std::string();
      done->set_value(std::move(o));
    });
  });
  Outcome o = result.get();
  if (!o.ec) return std::move(o.msg);
  // Tested first, since the keepalive's abort would otherwise look like a closed connection.
  if (impl->silent.load()) return fail(impl->silenceError());
  if (o.ec == websocket::error::message_too_big)
    return failf("websocket: read limit exceeded: the service sent a message larger than {} bytes",
                 impl->maxMessageBytes);
  if (o.ec == websocket::error::closed) {
    // 1005 is the RFC 6455 code for a close frame that carried no status.
    int code = o.reason.code == websocket::close_code::none ? 1005 : static_cast<int>(o.reason.code);
    return fail(closeError(code, std::string(o.reason.reason.data(), o.reason.reason.size())));
  }
  if (!impl->closed.load() && (o.ec == asio::error::eof || o.ec == asio::ssl::error::stream_truncated ||
                               o.ec == beast::http::error::end_of_stream))
    return fail(Error::wrap(closeError(1006).text(), unexpectedEOF()).withCloseCode(1006));
  return fail(impl->ioError("read", o.ec));
}

Result<void> WebSocketConn::writeText(std::string_view data) {
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  Impl* impl = impl_.get();
  // The write takes a buffer that must outlive it, so the handler shares ownership of this copy
  // until the write completes.
  auto payload = std::make_shared<std::string>(data);
  asio::post(impl->stream->loop(), [impl, done, payload] {
    impl->ws->text(true);
    impl->ws->async_write(asio::buffer(*payload), [done, payload](beast::error_code ec, size_t) { done->set_value(ec); });
  });
  beast::error_code ec = result.get();
  if (!ec) return {};
  if (impl->silent.load()) return fail(impl->silenceError());
  if (ec == websocket::error::closed) return fail(Error::make("websocket: close sent"));
  return fail(impl->ioError("write", ec));
}

void WebSocketConn::closeNetwork() { impl_->closeNetwork(); }

}  // namespace kelvo::shell
