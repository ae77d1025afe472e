#pragma once
// A misbehaving HTTP/1.1 server on 127.0.0.1 for end-to-end tests of how the
// client survives the network: a script decides, for each request, which
// bytes go back and how (whole, one byte per write, followed by a long run of
// filler, then held open, closed or reset). Each request head is recorded,
// and a test can wait for the requests it expects instead of sleeping.
// Every connection has a thread of its own, so one held connection never
// stops the next from being served.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace kelvo::testing {

// What the server does with one request.
struct RawReply {
  std::string bytes;          // sent as they are: status line, headers, body
  std::string filler;         // then sent `fillerRepeats` times over
  std::size_t fillerRepeats = 0;
  bool byteByByte = false;    // `bytes` one byte per write
  bool hold = false;          // then keep the connection open, read nothing more
  bool reset = false;         // then end the connection with a reset, not a close
  bool keepAlive = false;     // then read the next request on this connection
};

// A complete answer with a Content-Length.
inline std::string httpAnswer(int status, const std::string& reason, const std::vector<std::string>& headers,
                              const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The value of header `name` in a recorded head ("" when absent); the name
// is matched without regard to case.
inline std::string headerValue(const std::string& head, const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string h = lower(head), want = "\r\n" + lower(name) + ":";
  size_t at = h.find(want);
  if (at == std::string::npos) return "";
  size_t from = head.find_first_not_of(' ', at + want.size());
  return head.substr(from, head.find("\r\n", from) - from);
}

class RawHttpServer {
 public:
  // Called with the request's number (0 for the first) and its head.
  using Script = std::function<RawReply(std::size_t index, const std::string& head)>;

  explicit RawHttpServer(Script script) : script_(std::move(script)) {
    acceptor_ = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    listener_.stop();
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }

  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return listener_.port(); }
  // The same server under another host name, such as "localhost".
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port());
  }

  // The request heads received so far (request line and headers).
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Returns once `n` requests have arrived, or false after `limit`.
  bool awaitRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  void serve() {
    for (int fd; (fd = listener_.accept()) >= 0;) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { converse(fd); });
    }
  }

  // Reads one request head and skips its body; false when the peer went.
  static bool readRequest(int fd, std::string& pending, std::string& head) {
    char buf[8192];
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    head = pending.substr(0, end);
    pending.erase(0, end + 4);
    const std::string length = headerValue(head, "Content-Length");
    size_t body = length.empty() ? 0 : std::stoul(length);
    while (pending.size() < body) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    pending.erase(0, body);
    return true;
  }

  // Writes everything, without SIGPIPE when the client has gone.
  static bool sendAll(int fd, const char* data, size_t size) {
    for (size_t off = 0; off < size;) {
      ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  static bool deliver(int fd, const RawReply& r) {
    if (r.byteByByte) {
      for (char c : r.bytes)
        if (!sendAll(fd, &c, 1)) return false;
    } else if (!sendAll(fd, r.bytes.data(), r.bytes.size())) {
      return false;
    }
    if (r.fillerRepeats == 0 || r.filler.empty()) return true;
    std::string block;
    const size_t perBlock = std::max<size_t>(1, 65536 / r.filler.size());
    for (size_t i = 0; i < perBlock; ++i) block += r.filler;
    for (size_t left = r.fillerRepeats; left > 0;) {
      size_t now = std::min(left, perBlock);
      if (!sendAll(fd, block.data(), now * r.filler.size())) return false;
      left -= now;
    }
    return true;
  }

  void converse(int fd) {
    std::string pending, head;
    for (;;) {
      if (!readRequest(fd, pending, head)) break;
      size_t index;
      {
        std::lock_guard lock(mu_);
        index = requests_.size();
        requests_.push_back(head);
      }
      arrived_.notify_all();
      RawReply reply = script_(index, head);
      bool sent = deliver(fd, reply);
      if (sent && reply.hold) {
        // Until the client goes or the server ends; nothing is read, so the
        // client never gets an answer.
        pollfd p{fd, POLLRDHUP, 0};
        while (poll(&p, 1, -1) < 0) {
        }
        break;
      }
      if (sent && reply.reset) {
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        break;
      }
      if (!sent || !reply.keepAlive) break;
    }
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    close(fd);
  }

  Script script_;
  LoopbackListener listener_{"raw HTTP server"};
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

}  // namespace kelvo::testing
