/*
 * Runs a proxy on loopback that speaks HTTP CONNECT, the same over TLS, or SOCKS5, and records
 * what clients ask of it. One thread accepts; each connection gets a worker that does the
 * handshake, connects upstream and relays bytes until one side ends. The requested host is only
 * recorded: the upstream connection goes to loopback at the requested port. Records, open sockets
 * and the active count are shared under one mutex, while the options and TLS context are set
 * before the accepting thread starts.
 */
#include "support/test_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/loopback_listener.h"

namespace kelvo::testing {
namespace {

// The client's side of a connection: plain, or TLS for an https proxy.
class ClientSide {
 public:
  // Takes ownership of `ssl` but not of `fd`, which converse() closes after this object is gone.
  ClientSide(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~ClientSide() {
    if (ssl_) SSL_free(ssl_);
  }
  int fd() const { return fd_; }
  // Bytes already decrypted inside the SSL object do not make the socket readable, so poll alone
  // could wait for ever on them.
  bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
  // Like read(2): bytes, 0 at the end, -1 on failure.
  long read(char* buf, std::size_t n) {
    if (!ssl_) return ::read(fd_, buf, n);
    int got = SSL_read(ssl_, buf, static_cast<int>(n));
    // Only a proper TLS close counts as the end; a connection cut short is a failure.
    return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  bool write(const char* data, std::size_t n) {
    for (std::size_t off = 0; off < n;) {
      long k = ssl_ ? SSL_write(ssl_, data + off, static_cast<int>(n - off))
                    : ::send(fd_, data + off, n - off, MSG_NOSIGNAL);
      if (k <= 0) return false;
      off += static_cast<std::size_t>(k);
    }
    return true;
  }
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  // Exactly n bytes, or throws.
  std::string readN(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t got = 0; got < n;) {
      long k = read(s.data() + got, n - got);
      if (k <= 0) throw std::runtime_error("test proxy: short read");
      got += static_cast<std::size_t>(k);
    }
    return s;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// The caller owns the returned socket; -1 means that nothing could be reached on that port.
int connectLocal(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// "bots.test:8443" gives 8443, and the last colon is the right one for "[::1]:443" too. Text
// without a number throws, which ends the conversation in converse().
int portOf(const std::string& destination) {
  return std::stoi(destination.substr(destination.rfind(':') + 1));
}

}  // namespace

struct TestProxy::Impl {
  TestProxyOptions options;
  LoopbackListener listener{"test proxy"};
  SSL_CTX* tls = nullptr;
  std::thread acceptor;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  // Entries are added but never removed, so an index stays valid for the life of the proxy.
  std::vector<ProxiedConnection> seen;
  // Client sockets not yet closed, kept so that the destructor can wake their workers.
  std::vector<int> open;
  std::vector<std::thread> workers;
  int active = 0;

  void serve() {
    for (int fd; (fd = listener.accept()) >= 0;) {
      // Held until the worker is stored, so the new record, its index and the active count change
      // together.
      std::lock_guard lock(mu);
      open.push_back(fd);
      ++active;
      seen.emplace_back();
      workers.emplace_back([this, fd, index = seen.size() - 1] { converse(fd, index); });
    }
  }

  // Looks the entry up by index under the lock, because a new connection can make the vector move
  // its elements.
  void record(std::size_t index, const std::function<void(ProxiedConnection&)>& f) {
    std::lock_guard lock(mu);
    f(seen[index]);
  }

  // The HTTP CONNECT conversation; the upstream connection, or -1.
  int httpConnect(ClientSide& c, std::size_t index) {
    // One byte at a time, so that nothing after the blank line is swallowed: those bytes belong to
    // the tunnel and are left for relay().
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += c.readN(1);
    head.resize(head.size() - 4);
    std::string line = head.substr(0, head.find("\r\n"));
    // "CONNECT bots.test:443 HTTP/1.1" leaves "bots.test:443".
    std::string destination = line.substr(line.find(' ') + 1);
    destination = destination.substr(0, destination.find(' '));
    std::string auth;
    const std::string field = "\r\nProxy-Authorization: ";
    // When this is the last header, the search for its line break gives npos, and substr cuts the
    // huge count down to the rest of the head.
    if (auto at = head.find(field); at != std::string::npos)
      auth = head.substr(at + field.size(), head.find("\r\n", at + field.size()) - at - field.size());
    record(index, [&](ProxiedConnection& p) {
      p.head = head;
      p.destination = destination;
      p.credentials = auth;
    });
    // Checked after recording, so a test can see what the client sent even when it is refused.
    if (!options.answer.empty() || !line.starts_with("CONNECT ")) {
      c.write(options.answer.empty() ? "HTTP/1.1 405 Method Not Allowed\r\n\r\n" : options.answer);
      return -1;
    }
    // Connects before answering, so that a 200 means the upstream is really there.
    int up = connectLocal(portOf(destination));
    c.write(up >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n");
    return up;
  }

  // The SOCKS5 conversation; the upstream connection, or -1.
  int socksConnect(ClientSide& c, std::size_t index) {
    using Step = TestProxyOptions::SocksStep;
    // Sends `reply`, or the planned answer in its place; false when that
    // ends the conversation.
    auto answer = [&](Step step, const std::string& reply) {
      if (options.answer.empty() || options.socksStep != step) return c.write(reply);
      c.write(options.answer);
      return false;
    };
    // The greeting is a version, a count and that many method bytes; the offered methods are read
    // past but not checked.
    std::string hello = c.readN(2);
    (void)c.readN(static_cast<unsigned char>(hello[1]));
    // The lengths are explicit because "\x05\x00" holds a zero byte, which would otherwise end the
    // string early.
    if (!answer(Step::Greeting, options.socksAuth ? std::string("\x05\x02", 2) : std::string("\x05\x00", 2)))
      return -1;
    if (options.socksAuth) {
      (void)c.readN(1);
      // Each field follows its own length byte. Any login is accepted; a test checks the recorded
      // one.
      std::string user = c.readN(static_cast<unsigned char>(c.readN(1)[0]));
      std::string pass = c.readN(static_cast<unsigned char>(c.readN(1)[0]));
      record(index, [&](ProxiedConnection& p) { p.credentials = user + ":" + pass; });
      if (!answer(Step::Login, std::string("\x01\x00", 2))) return -1;
    }
    std::string request = c.readN(4);
    std::string host;
    // Address type 3 is a name with a length byte and 1 is four IPv4 bytes; anything else is read
    // as a 16-byte IPv6 address.
    if (request[3] == 3) {
      host = c.readN(static_cast<unsigned char>(c.readN(1)[0]));
    } else if (request[3] == 1) {
      std::string a = c.readN(4);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, a.data(), text, sizeof text);
      host = text;
    } else {
      host = "[ipv6]";
      (void)c.readN(16);
    }
    std::string port = c.readN(2);
    // High byte first: 0x01 0xBB is 1 * 256 + 187 = 443. The casts keep 0xBB from turning negative
    // where char is signed.
    const int portNumber = static_cast<unsigned char>(port[0]) * 256 + static_cast<unsigned char>(port[1]);
    const std::string destination = host + ":" + std::to_string(portNumber);
    record(index, [&](ProxiedConnection& p) { p.destination = destination; });
    // A planned answer never leads to a tunnel. If it was meant for a step that did not take
    // place, such as Login without `socksAuth`, nothing is sent here and the connection just ends.
    if (!options.answer.empty()) {
      (void)answer(Step::Connect, "");
      return -1;
    }
    int up = connectLocal(portNumber);
    // Version, result (0 for success, 5 for refused), a reserved byte, address type 1, then four
    // address and two port bytes.
    c.write(up >= 0 ? std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10)
                    : std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return up;
  }

  // Passes bytes both ways in one thread and stops as soon as either side ends or fails, so a
  // half-closed connection is not kept going.
  void relay(ClientSide& c, int up, std::size_t index) {
    char buf[16384];
    for (;;) {
      pollfd fds[2] = {{c.fd(), POLLIN, 0}, {up, POLLIN, 0}};
      // With decrypted bytes waiting, poll is skipped and both `revents` stay 0, so just the
      // client's side is read in that round.
      if (!c.pending() && poll(fds, 2, -1) < 0) continue;
      if (c.pending() || fds[0].revents != 0) {
        long n = c.read(buf, sizeof buf);
        if (n <= 0 || send(up, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        record(index, [&](ProxiedConnection& p) { p.up += static_cast<std::size_t>(n); });
      }
      if (fds[1].revents != 0) {
        long n = ::read(up, buf, sizeof buf);
        if (n <= 0 || !c.write(buf, static_cast<std::size_t>(n))) break;
        record(index, [&](ProxiedConnection& p) { p.down += static_cast<std::size_t>(n); });
      }
    }
  }

  void converse(int fd, std::size_t index) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        // A failed handshake skips the conversation but still reaches the cleanup below, so the
        // active count stays right.
        SSL_free(ssl);
        ssl = nullptr;
      }
    }
    if (!tls || ssl) {
      ClientSide c(fd, ssl);
      // A short read or a bad port throws, and an exception leaving a thread's function would end
      // the whole test program.
      try {
        int up = options.kind == TestProxyOptions::Kind::Socks5 ? socksConnect(c, index) : httpConnect(c, index);
        if (up >= 0) {
          relay(c, up, index);
          close(up);
        }
      } catch (const std::exception&) {
      }
    }
    std::lock_guard lock(mu);
    // Removed and closed under one lock: once closed, the number can be reused, and the destructor
    // must not shut down an unrelated socket.
    std::erase(open, fd);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    --active;
    changed.notify_all();
  }
};

TestProxy::TestProxy(TestProxyOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has
  // already hung up must not take the test down with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (impl_->options.kind == TestProxyOptions::Kind::Https) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls || SSL_CTX_use_certificate_chain_file(impl_->tls, impl_->options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, impl_->options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test proxy: cannot load its certificate");
  }
  // Started last, since the threads read the options and the TLS context without a lock.
  impl_->acceptor = std::thread([this] { impl_->serve(); });
}

// The order matters: once the accepting thread is joined, no socket or worker can be added, and
// the TLS context is freed only when no worker uses it.
TestProxy::~TestProxy() {
  impl_->listener.stop();
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mu);
    // Wakes workers blocked on a client; each still closes its own socket.
    for (int fd : impl_->open) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : impl_->workers) t.join();
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

int TestProxy::port() const { return impl_->listener.port(); }

std::string TestProxy::url(const std::string& userinfo) const {
  const char* scheme = impl_->options.kind == TestProxyOptions::Kind::Http    ? "http://"
                       : impl_->options.kind == TestProxyOptions::Kind::Https ? "https://"
                                                                               : "socks5://";
  return scheme + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port());
}

// A copy, so a test can look at it while workers go on recording.
std::vector<ProxiedConnection> TestProxy::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

// Also true when no connection has been accepted yet; false if some are still active after 10
// seconds.
bool TestProxy::waitIdle() const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->active == 0; });
}

}  // namespace kelvo::testing
