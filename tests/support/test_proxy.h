#pragma once
// A forward proxy on 127.0.0.1 for tests of the client's proxy support: an
// HTTP proxy (CONNECT), the same behind TLS (an https proxy), or a SOCKS5
// proxy with or without a user and password. Whatever host a client asks
// for, the proxy connects to 127.0.0.1 at the port asked, so a test can
// name its server by a name that resolves nowhere (and is therefore never
// reached directly). It records what passed through it: the destination,
// the credentials, the request head and the bytes each way. It can also
// refuse or lie instead of connecting.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

struct TestProxyOptions {
  enum class Kind { Http, Https, Socks5 };
  Kind kind = Kind::Http;
  std::string certFile, keyFile;  // Https: the proxy's own certificate
  bool socksAuth = false;         // Socks5: ask for a user and password
  // Instead of connecting, answer with these bytes and close: for HTTP a
  // refusal such as "HTTP/1.1 403 Forbidden\r\n\r\n" or any lie; for SOCKS5
  // in place of the reply of step `socksStep`.
  std::string answer;
  enum class SocksStep { Greeting, Login, Connect };
  SocksStep socksStep = SocksStep::Connect;
};

// One connection through the proxy.
struct ProxiedConnection {
  std::string destination;  // "host:port" as the client asked for it
  std::string credentials;  // "user:password" (SOCKS5), or the Proxy-Authorization value (HTTP)
  std::string head;         // the CONNECT request's head (HTTP)
  std::size_t up = 0;       // bytes relayed from the client
  std::size_t down = 0;     // bytes relayed to the client
};

class TestProxy {
 public:
  explicit TestProxy(TestProxyOptions options);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  int port() const;
  // The proxy's URL for HTTP_PROXY and HTTPS_PROXY: "http://", "https://"
  // or "socks5://" with `userinfo` ("user:password") when not empty.
  std::string url(const std::string& userinfo = "") const;
  // The connections so far; each one's counts are final once it has ended,
  // which waitIdle() waits for.
  std::vector<ProxiedConnection> connections() const;
  // Returns once every connection so far has ended (or a few seconds passed).
  bool waitIdle() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::testing
