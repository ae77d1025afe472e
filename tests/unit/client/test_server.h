#pragma once
// An HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for the client
// tests. Each request is recorded and answered by a handler; connections are
// kept alive and counted, so a test can tell whether the client reused one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::client::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first accepted connection, and so on

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent verbatim instead of status, headers and body (for odd status lines).
  std::string raw;
  // Never answer (beyond `raw`, when set); the connection stays open until
  // the server goes away.
  bool stall = false;
  // Close the connection once the reply (nothing, when it is empty) is sent.
  bool hangUp = false;
};

class TestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit TestServer(Handler handler);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"
  int connections() const;
  std::vector<SeenRequest> requests() const;
  // Blocks until `n` requests have arrived (or a few seconds passed).
  bool waitForRequests(std::size_t n) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};


}  // namespace kelvo::client::testing
