// Which --listen addresses keep kelvo-sim on this machine, and which are
// not addresses at all.

#include <gtest/gtest.h>

#include "sim/listen_address.h"

namespace kelvo::sim {
namespace {

// An accepted address yields the host without brackets, the port, and whether it is reachable only
// from this machine. Port 0 is valid and comes back as 0.
TEST(ListenAddress, LoopbackOrNot) {
  struct Case {
    std::string listen, host;
    uint16_t port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8470", "127.0.0.1", 8470, true},
      {"127.1.2.3:0", "127.1.2.3", 0, true},
      {":8470", "127.0.0.1", 8470, true},
      {"localhost:65535", "localhost", 65535, true},
      {"[::1]:0", "::1", 0, true},
      {"[::ffff:127.0.0.1]:0", "::ffff:127.0.0.1", 0, true},
      {"0.0.0.0:18490", "0.0.0.0", 18490, false},
      {"[::]:0", "::", 0, false},
      {"128.0.0.1:1", "128.0.0.1", 1, false},
      {"192.168.1.5:8470", "192.168.1.5", 8470, false},
      {"[::ffff:10.0.0.1]:0", "::ffff:10.0.0.1", 0, false},
      {"[::2]:0", "::2", 0, false},
  };
  for (const auto& c : cases) {
    auto a = parseListenAddress(c.listen);
    ASSERT_TRUE(a) << c.listen << ": " << a.error().text();
    EXPECT_EQ(a->host, c.host) << c.listen;
    EXPECT_EQ(a->port, c.port) << c.listen;
    EXPECT_EQ(a->loopback, c.loopback) << c.listen;
  }
}

TEST(ListenAddress, RefusesWhatIsNotHostAndPort) {
  // A colon inside brackets does not separate a port, so "[::1]" lacks one. 65536 is one above the
  // highest port. A host name other than localhost is refused, and an IPv6 address without
  // brackets gets its own message, since its last group could be read as a port.
  const std::pair<std::string, std::string> cases[] = {
      {"8470", R"(invalid --listen "8470": use HOST:PORT)"},
      {"[::1]", R"(invalid --listen "[::1]": use HOST:PORT)"},
      {"127.0.0.1:", R"(invalid --listen "127.0.0.1:": bad port)"},
      {"127.0.0.1:65536", R"(invalid --listen "127.0.0.1:65536": bad port)"},
      {"127.0.0.1:-1", R"(invalid --listen "127.0.0.1:-1": bad port)"},
      {"127.0.0.1:80x", R"(invalid --listen "127.0.0.1:80x": bad port)"},
      {"example.com:80", R"(invalid --listen "example.com:80": the host must be an IP address or localhost)"},
      {"127.0.0.1.5:80", R"(invalid --listen "127.0.0.1.5:80": the host must be an IP address or localhost)"},
      {"::1:80", R"(invalid --listen "::1:80": write an IPv6 address in brackets, as [::1]:8470)"},
      {"[example]:80", R"(invalid --listen "[example]:80": the host must be an IP address or localhost)"},
  };
  for (const auto& [listen, message] : cases) {
    auto a = parseListenAddress(listen);
    ASSERT_FALSE(a) << listen;
    EXPECT_EQ(a.error().text(), message);
  }
}

}  // namespace
}  // namespace kelvo::sim
