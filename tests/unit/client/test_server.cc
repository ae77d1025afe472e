/*
 * Runs accept, read, handler and write as a chain of asynchronous steps on one background thread,
 * each step starting the next. The request log and the connection count are also read by test
 * threads, so a mutex guards them and a condition variable wakes waiters. A session lives while a
 * pending callback, or the list of stalled sessions, holds a shared pointer to it.
 */
#include "unit/client/test_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kelvo::client::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  // The unsigned char parameters keep bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

struct TestServer::Impl {
  Handler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int connections = 0;
  std::vector<SeenRequest> seen;
  // Used on the server thread without the lock. Declared after ioc, so these sockets are destroyed
  // before their io_context.
  std::vector<std::shared_ptr<void>> stalled;  // sessions kept open on purpose

  struct Session : std::enable_shared_from_this<Session> {
    Impl& server;
    tcp::socket socket;
    int id;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::string out;

    Session(Impl& s, tcp::socket sock, int n) : server(s), socket(std::move(sock)), id(n) {}

    void read() {
      // The request is cleared for each round, but the buffer is kept, as it may already hold
      // bytes of the next one.
      request = {};
      http::async_read(socket, buffer, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) self->answer();
      });
    }

    void answer() {
      SeenRequest r;
      r.method = std::string(request.method_string());
      r.target = std::string(request.target());
      for (const auto& field : request) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      r.body = request.body();
      r.connection = id;
      Reply reply = server.handler(r);
      {
        std::lock_guard lock(server.mu);
        // Recorded before the reply is written, so a client that has its answer will find its
        // request in requests().
        server.seen.push_back(std::move(r));
      }
      server.cv.notify_all();
      if (reply.stall) {
        server.stalled.push_back(shared_from_this());
        out = reply.raw;  // what comes before the stall, if anything
        if (!out.empty()) asio::async_write(socket, asio::buffer(out), [](beast::error_code, std::size_t) {});
        return;
      }
      // With hangUp set, status, headers and body are ignored: an empty raw means closing without
      // a byte.
      if (!reply.raw.empty() || reply.hangUp) {
        out = reply.raw;
      } else {
        http::response<http::string_body> resp;
        resp.version(11);
        resp.result(static_cast<unsigned>(reply.status));
        for (const auto& [k, v] : reply.headers) resp.set(k, v);
        resp.body() = reply.body;
        // Sets Content-Length from the body, which tells the client where the reply ends on a
        // connection that stays open.
        resp.prepare_payload();
        std::ostringstream os;
        os << resp;
        out = os.str();
      }
      // The write refers to `out` without copying it, hence a member kept alive by `self`.
      asio::async_write(socket, asio::buffer(out),
                        [self = shared_from_this(), hangUp = reply.hangUp](beast::error_code ec, std::size_t) {
                          if (hangUp) {
                            self->socket.close(ec);
                          } else if (!ec) {
                            self->read();
                          }
                        });
    }
  };

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      int id = 0;
      {
        std::lock_guard lock(mu);
        id = ++connections;
      }
      std::make_shared<Session>(*this, std::move(socket), id)->read();
      accept();
    });
  }
};

TestServer::TestServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when there is no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

TestServer::~TestServer() {
  // An accept is always pending, so run() would not end by itself and join() would block.
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

int TestServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::vector<SeenRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

bool TestServer::waitForRequests(std::size_t n) const {
  std::unique_lock lock(impl_->mu);
  // The predicate also covers requests that arrived before the call; false means ten seconds
  // passed.
  return impl_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->seen.size() >= n; });
}

}  // namespace kelvo::client::testing
