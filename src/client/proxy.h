#pragma once
// Which proxy, if any, a request goes through. The conventional environment
// variables are read once, here, and interpreted as Go programs read them, so
// that the HTTP client and the WebSocket dialer make the same choice.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::client {

// The raw values a proxy configuration is built from.
struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
  bool cgi = false;        // REQUEST_METHOD is set: HTTP_PROXY may come from a request header
};

class ProxyConfig {
 public:
  // No proxy for anything.
  ProxyConfig() = default;
  explicit ProxyConfig(const ProxyEnv& env);

  // Reads the variables now; the upper-case name wins when it is not empty.
  static ProxyEnv readEnvironment();
  // The process's configuration, read from the environment on first use.
  static const ProxyConfig& environment();

  // The proxy URL for a request to `url`, or nullopt to connect directly.
  // https (and wss) URLs use the HTTPS proxy, http (and ws) URLs the HTTP
  // proxy. localhost and loopback addresses never go through a proxy, nor do
  // hosts that NO_PROXY exempts ("*", names with or without a leading "." or
  // "*." matching the name and its subdomains, IP addresses, CIDR ranges, any
  // of them with ":port"). A proxy given without a scheme is "http://"; the
  // result is returned as configured (socks5 included).
  std::optional<std::string> proxyFor(std::string_view url) const;

 private:
  // An address in 16-byte form; IPv4 as IPv4-mapped IPv6.
  using Ip = std::array<std::uint8_t, 16>;
  struct IpMatch {
    Ip ip;
    std::string port;
  };
  struct CidrMatch {
    std::vector<std::uint8_t> network;  // 4 or 16 bytes
    std::vector<std::uint8_t> mask;     // same length as network
  };
  struct DomainMatch {
    std::string suffix;  // always starts with "."
    std::string port;
    bool matchHost;  // the entry had no leading ".", so the bare name matches too
  };

  void addNoProxyEntry(const std::string& entry);
  bool useProxy(const std::string& host, const std::string& port) const;

  std::optional<std::string> httpProxy_;
  std::optional<std::string> httpsProxy_;
  bool cgi_ = false;
  bool exemptAll_ = false;
  std::vector<IpMatch> ipMatches_;
  std::vector<CidrMatch> cidrMatches_;
  std::vector<DomainMatch> domainMatches_;
};

}  // namespace kelvo::client
