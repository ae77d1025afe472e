#include "client/proxy.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/env_guard.h"

namespace kelvo::client {
namespace {

struct ProxyCase {
  const char* name;
  ProxyEnv env;
  const char* url;
  std::optional<std::string> want;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

const ProxyEnv kBoth{.httpProxy = "http://hp:1", .httpsProxy = "http://sp:2"};

ProxyEnv withNoProxy(const char* noProxy) {
  ProxyEnv env = kBoth;
  env.noProxy = noProxy;
  return env;
}

class ProxyForTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForTest, ChoosesProxy) {
  const ProxyCase& c = GetParam();
  EXPECT_EQ(ProxyConfig(c.env).proxyFor(c.url), c.want) << c.url;
}

const std::optional<std::string> kDirect;

INSTANTIATE_TEST_SUITE_P(
    Rules, ProxyForTest,
    ::testing::Values(
        // Each scheme has its own proxy; https never falls back to HTTP_PROXY.
        ProxyCase{"https_uses_https_proxy", kBoth, "https://api.example.com/x", "http://sp:2"},
        ProxyCase{"http_uses_http_proxy", kBoth, "http://api.example.com/x", "http://hp:1"},
        ProxyCase{"https_without_https_proxy", {.httpProxy = "http://hp:1"}, "https://api.example.com", kDirect},
        ProxyCase{"wss_like_https", kBoth, "wss://api.example.com/api/v1/terminal", "http://sp:2"},
        ProxyCase{"ws_like_http", kBoth, "ws://api.example.com/", "http://hp:1"},
        ProxyCase{"no_proxies", {}, "https://api.example.com", kDirect},
        // Values without a usable scheme are taken as http://.
        ProxyCase{"bare_host_port", {.httpsProxy = "proxy.corp:3128"}, "https://a.example", "http://proxy.corp:3128"},
        ProxyCase{"bare_ip_port", {.httpsProxy = "10.0.0.1:3128"}, "https://a.example", "http://10.0.0.1:3128"},
        ProxyCase{"socks5_kept", {.httpsProxy = "socks5://s:1080"}, "https://a.example", "socks5://s:1080"},
        ProxyCase{"scheme_case", {.httpsProxy = "HTTPS://P:1"}, "https://a.example", "https://P:1"},
        // Loopback is never proxied, whatever NO_PROXY says.
        ProxyCase{"localhost", kBoth, "http://localhost:8080/x", kDirect},
        ProxyCase{"loopback_v4", kBoth, "https://127.0.0.1:8443", kDirect},
        ProxyCase{"loopback_v4_range", kBoth, "http://127.9.9.9/", kDirect},
        ProxyCase{"loopback_v6", kBoth, "http://[::1]:80/", kDirect},
        ProxyCase{"loopback_v4_mapped", kBoth, "http://[::ffff:127.0.0.1]/", kDirect},
        ProxyCase{"not_loopback", kBoth, "http://128.0.0.1/", "http://hp:1"},
        // NO_PROXY forms.
        ProxyCase{"star", withNoProxy("*"), "https://anything.example", kDirect},
        ProxyCase{"name_matches_itself", withNoProxy("example.com"), "https://example.com", kDirect},
        ProxyCase{"name_matches_subdomain", withNoProxy("example.com"), "https://api.example.com", kDirect},
        ProxyCase{"name_not_suffix_of_word", withNoProxy("example.com"), "https://notexample.com", "http://sp:2"},
        ProxyCase{"dot_skips_bare_name", withNoProxy(".example.com"), "https://example.com", "http://sp:2"},
        ProxyCase{"dot_matches_subdomain", withNoProxy(".example.com"), "https://a.b.example.com", kDirect},
        ProxyCase{"star_dot_like_dot", withNoProxy("*.example.com"), "https://example.com", "http://sp:2"},
        ProxyCase{"star_dot_subdomain", withNoProxy("*.example.com"), "https://api.example.com", kDirect},
        ProxyCase{"name_port_match", withNoProxy("example.com:8443"), "https://example.com:8443", kDirect},
        ProxyCase{"name_port_default_differs", withNoProxy("example.com:8443"), "https://example.com", "http://sp:2"},
        ProxyCase{"name_port_default_443", withNoProxy("example.com:443"), "https://example.com/", kDirect},
        ProxyCase{"ip", withNoProxy("10.1.2.3"), "http://10.1.2.3/", kDirect},
        ProxyCase{"ip_other", withNoProxy("10.1.2.3"), "http://10.1.2.4/", "http://hp:1"},
        ProxyCase{"ip_port", withNoProxy("10.1.2.3:8080"), "http://10.1.2.3:8080/", kDirect},
        ProxyCase{"ip_port_other", withNoProxy("10.1.2.3:8080"), "http://10.1.2.3/", "http://hp:1"},
        ProxyCase{"ipv6_port", withNoProxy("[2001:db8::1]:443"), "https://[2001:db8::1]/", kDirect},
        ProxyCase{"ipv6_bare", withNoProxy("2001:db8::1"), "https://[2001:db8::1]:9/", kDirect},
        ProxyCase{"cidr_v4_in", withNoProxy("10.0.0.0/8"), "https://10.200.0.1/", kDirect},
        ProxyCase{"cidr_v4_out", withNoProxy("10.0.0.0/8"), "https://11.0.0.1/", "http://sp:2"},
        ProxyCase{"cidr_v6_in", withNoProxy("fd00::/8"), "https://[fd12::1]/", kDirect},
        ProxyCase{"cidr_v6_skips_v4", withNoProxy("::/0"), "https://10.0.0.1/", "http://sp:2"},
        ProxyCase{"cidr_v4_mapped_form", withNoProxy("::ffff:10.0.0.0/104"), "https://10.9.9.9/", kDirect},
        ProxyCase{"cidr_not_for_names", withNoProxy("10.0.0.0/8"), "https://ten.example", "http://sp:2"},
        ProxyCase{"list_trims_and_folds_case", withNoProxy(" other.org , Example.COM "), "https://API.example.com",
                  kDirect},
        ProxyCase{"empty_entries_ignored", withNoProxy(",,"), "https://example.com", "http://sp:2"},
        ProxyCase{"port_only_entry_ignored", withNoProxy(":443"), "https://example.com", "http://sp:2"},
        // A CGI program cannot trust HTTP_PROXY (it may come from a request header).
        ProxyCase{"cgi_ignores_http_proxy", {.httpProxy = "http://hp:1", .httpsProxy = "http://sp:2", .cgi = true},
                  "http://a.example", kDirect},
        ProxyCase{"cgi_keeps_https_proxy", {.httpProxy = "http://hp:1", .httpsProxy = "http://sp:2", .cgi = true},
                  "https://a.example", "http://sp:2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Restores the proxy variables a test changes.
class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  kelvo::testing::EnvGuard env_{
      {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}};
};

TEST_F(ProxyEnvironmentTest, UpperCaseFirstUnlessEmpty) {
  env_.set("HTTP_PROXY", "http://upper:1");
  env_.set("http_proxy", "http://lower:1");
  env_.set("HTTPS_PROXY", "");
  env_.set("https_proxy", "http://lower:2");
  env_.set("no_proxy", "internal.example");
  ProxyEnv env = ProxyConfig::readEnvironment();
  EXPECT_EQ(env.httpProxy, "http://upper:1");
  EXPECT_EQ(env.httpsProxy, "http://lower:2");
  EXPECT_EQ(env.noProxy, "internal.example");
  EXPECT_FALSE(env.cgi);
  env_.set("REQUEST_METHOD", "GET");
  EXPECT_TRUE(ProxyConfig::readEnvironment().cgi);
}

}  // namespace
}  // namespace kelvo::client
