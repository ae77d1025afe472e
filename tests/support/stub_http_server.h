#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, for
// tests of code that makes HTTP requests. Every request gets the same canned
// reply (or, with `hang`, no reply at all until the server is destroyed), and
// each request's head is recorded so a test can check the path and headers.

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace kelvo::testing {

class StubHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool hang = false;  // accept and read the request, never answer
  };

  explicit StubHttpServer(Reply reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~StubHttpServer() {
    listener_.stop();
    thread_.join();
    for (int fd : held_) close(fd);
  }

  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  int port() const { return listener_.port(); }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // The request heads received so far (request line and headers).
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (int fd; (fd = listener_.accept()) >= 0;) handle(fd);
  }

  void handle(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    if (reply_.hang) {
      held_.push_back(fd);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply_.status) + " Stub\r\nContent-Type: " + reply_.contentType +
                      "\r\nContent-Length: " + std::to_string(reply_.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + reply_.body;
    for (size_t off = 0; off < out.size();) {
      ssize_t n = write(fd, out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  Reply reply_;
  LoopbackListener listener_{"stub HTTP server"};
  std::thread thread_;
  std::vector<int> held_;  // connections left unanswered, closed at the end
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace kelvo::testing
