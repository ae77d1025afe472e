#include "oauth/callback_server.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "client/url_query.h"
#include "oauth/auth_url.h"

namespace kelvo::oauth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct CallbackListener::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  int port = 0;
};

namespace {

using namespace std::chrono_literals;

// Connections still answering when the login is over get this long.
constexpr auto kShutdownGrace = 2s;
// A connection that sends nothing, or reads nothing, is dropped after this.
constexpr auto kIoTimeout = 30s;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

constexpr const char* kSuccessText = "Kelvo CLI login succeeded. You can close this tab.";
constexpr const char* kNotFoundText = "404 page not found\n";

// The two one-slot queues between the callback handler and the waiting
// login: the first code and the first error are kept, later ones dropped.
class Outcome {
 public:
  void deliverCode(std::string code) {
    {
      std::lock_guard lock(mu_);
      if (!code_) code_ = std::move(code);
    }
    Context::notifyAll();
  }
  void deliverError(Error e) {
    {
      std::lock_guard lock(mu_);
      if (!error_) error_ = std::move(e);
    }
    Context::notifyAll();
  }
  bool ready() const {
    std::lock_guard lock(mu_);
    return code_.has_value() || error_.has_value();
  }
  // A code that arrived wins over an error: only the holder of the state can
  // have sent it.
  Result<std::string> take() const {
    std::lock_guard lock(mu_);
    if (code_) return *code_;
    return fail(*error_);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> code_;
  std::optional<Error> error_;
};

class Session;

// What the serving task and its connections share. Apart from the outcome,
// it is touched only on the server's own thread.
struct ServeState {
  ServeState(std::string expected, int port, tcp::acceptor& acceptor)
      : expectedState(std::move(expected)), port(port), acceptor(acceptor), retryTimer(acceptor.get_executor()) {}

  const std::string expectedState;
  const int port;
  tcp::acceptor& acceptor;
  asio::steady_timer retryTimer;
  std::chrono::milliseconds retryDelay{0};
  Outcome outcome;
  bool stopping = false;
  std::list<std::weak_ptr<Session>> sessions;
};

bool constantTimeEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

http::response<http::string_body> textResponse(http::status status, std::string body, bool isError) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (isError) res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  return res;
}

// The one route: checks the state, then the code, and hands the outcome to
// the waiting login.
http::response<http::string_body> handleRequest(ServeState& s, std::string_view target) {
  const size_t q = target.find('?');
  auto path = client::unescapePath(target.substr(0, q));
  if (!path) return textResponse(http::status::bad_request, "400 Bad Request", true);
  if (*path != kCallbackPath) return textResponse(http::status::not_found, kNotFoundText, true);

  const client::QueryValues query = client::parseQuery(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  if (!constantTimeEqual(client::firstQueryValue(query, "state"), s.expectedState)) {
    s.outcome.deliverError(Error::make("oauth state mismatch"));
    return textResponse(http::status::bad_request, "invalid state\n", true);
  }
  std::string code = client::firstQueryValue(query, "code");
  if (code.empty()) {
    s.outcome.deliverError(Error::make("oauth callback missing code"));
    return textResponse(http::status::bad_request, "missing code\n", true);
  }
  s.outcome.deliverCode(std::move(code));
  return textResponse(http::status::ok, kSuccessText, false);
}

// One connection: one request, one answer, then the connection closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<ServeState> state, tcp::socket socket)
      : state_(std::move(state)), stream_(std::move(socket)) {}

  void start() {
    parser_.header_limit(kHeaderLimit);
    parser_.body_limit(kBodyLimit);
    stream_.expires_after(kIoTimeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  // At shutdown: a connection that has not begun a request (a browser's
  // speculative one) closes now; one that has finishes its answer.
  void stopIfIdle() {
    if (!answering_ && !parser_.got_some()) close();
  }

 private:
  void onRead(beast::error_code ec) {
    if (ec) return close();
    answering_ = true;
    const auto target = parser_.get().target();
    response_ = handleRequest(*state_, std::string_view(target.data(), target.size()));
    response_.version(parser_.get().version());
    response_.keep_alive(false);
    response_.prepare_payload();
    stream_.expires_after(kIoTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  std::shared_ptr<ServeState> state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
  bool answering_ = false;
};

bool isTransientAcceptError(const beast::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE;
}

void acceptNext(const std::shared_ptr<ServeState>& s) {
  s->acceptor.async_accept([s](beast::error_code ec, tcp::socket socket) {
    if (s->stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      if (!isTransientAcceptError(ec)) {
        std::string where = fmt::format("accept tcp {}:{}", kCallbackHost, s->port);
        s->outcome.deliverError(ec.category() == boost::system::system_category()
                                    ? Error::fromErrno(where, ec.value())
                                    : Error::make(where + ": " + ec.message()));
        return;
      }
      // Out of descriptors or memory for a moment: back off, as servers do,
      // instead of spinning or giving up.
      s->retryDelay = s->retryDelay == 0ms ? 5ms : std::min(s->retryDelay * 2, std::chrono::milliseconds(1s));
      s->retryTimer.expires_after(s->retryDelay);
      s->retryTimer.async_wait([s](beast::error_code) {
        if (!s->stopping) acceptNext(s);
      });
      return;
    }
    s->retryDelay = 0ms;
    s->sessions.remove_if([](const std::weak_ptr<Session>& w) { return w.expired(); });
    auto session = std::make_shared<Session>(s, std::move(socket));
    s->sessions.push_back(session);
    session->start();
    acceptNext(s);
  });
}

}  // namespace

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener& CallbackListener::operator=(CallbackListener&&) noexcept = default;
CallbackListener::~CallbackListener() {
  if (impl_) close();
}

int CallbackListener::port() const { return impl_->port; }

void CallbackListener::close() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

Result<std::pair<CallbackListener, std::string>> listenForOAuthCallback() {
  auto impl = std::make_unique<CallbackListener::Impl>();
  const auto address = asio::ip::make_address_v4(kCallbackHost);
  for (int port = kFirstCallbackPort; port <= kLastCallbackPort; ++port) {
    beast::error_code ec;
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    impl->acceptor.close(ec);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) continue;
    // Not inherited by the browser this process starts next.
    ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    impl->acceptor.bind(endpoint, ec);
    if (ec) continue;
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    impl->port = port;
    std::string redirectURI = fmt::format("http://{}:{}{}", kCallbackHost, port, kCallbackPath);
    return std::pair{CallbackListener(std::move(impl)), std::move(redirectURI)};
  }
  beast::error_code ec;
  impl->acceptor.close(ec);
  return failf("no free callback port found in {}:{}-{}", kCallbackHost, kFirstCallbackPort, kLastCallbackPort);
}

Result<std::string> WaitForOAuthCode(const Context& ctx, CallbackListener& listener, const std::string& state) {
  CallbackListener::Impl& l = listener.impl();
  auto s = std::make_shared<ServeState>(state, l.port, l.acceptor);

  l.io.restart();
  asio::post(l.io, [s] { acceptNext(s); });
  std::atomic<bool> served{false};
  std::thread server([&l, &served, s] {
    try {
      l.io.run();
    } catch (const std::exception& e) {
      s->outcome.deliverError(Error::make(fmt::format("callback server: {}", e.what())));
    }
    served.store(true);
    Context::notifyAll();
  });

  auto waited = ctx.waitUntil([&] { return s->outcome.ready(); });

  // Stop accepting, drop idle connections, and give the ones still answering
  // (the browser's own request, usually) a moment to finish.
  asio::post(l.io, [s] {
    s->stopping = true;
    beast::error_code ec;
    s->acceptor.close(ec);
    s->retryTimer.cancel();
    for (const auto& w : s->sessions)
      if (auto session = w.lock()) session->stopIfIdle();
  });
  (void)Context::background().withTimeout(kShutdownGrace).waitUntil([&] { return served.load(); });
  l.io.stop();
  server.join();
  listener.close();

  if (!waited) return fail(waited.error());
  return s->outcome.take();
}

}  // namespace kelvo::oauth
