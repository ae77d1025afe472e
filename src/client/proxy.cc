/*
 * Chooses the proxy for a URL, or none, from the conventional environment variables. The
 * constructor normalizes the two proxy URLs and sorts the NO_PROXY entries into address, CIDR and
 * domain lists; after that the configuration is only read. proxyFor picks the proxy by scheme and
 * asks useProxy whether the host is exempt. Both sides of an address comparison go through parseIp
 * and, for ranges, shortForm, so an IPv4 address matches however it was written.
 */
#include "client/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>

#include "client/url.h"
#include "core/env.h"
#include "core/strings_fold.h"
#include "core/text.h"

namespace kelvo::client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first of the two variables that is set and not empty.
std::string getenvAny(const char* upper, const char* lower) {
  // A variable set to the empty string counts as unset, so the lower-case name is still tried.
  std::string v = getEnv(upper);
  return v.empty() ? getEnv(lower) : v;
}

// An IP address as Go's net.ParseIP reads it (no zone, no leading zeros in
// IPv4 parts), in 16-byte form; `is4` tells whether it was written as IPv4.
struct ParsedIp {
  std::array<std::uint8_t, 16> ip{};
  bool is4 = false;
};

std::optional<ParsedIp> parseIp(const std::string& s) {
  ParsedIp out;
  if (s.find(':') == std::string::npos) {
    in_addr a4{};
    if (inet_pton(AF_INET, s.c_str(), &a4) != 1) return std::nullopt;
    out.ip[10] = out.ip[11] = 0xff;
    std::memcpy(out.ip.data() + 12, &a4, 4);
    out.is4 = true;
    return out;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  std::memcpy(out.ip.data(), &a6, 16);
  return out;
}

bool isV4Mapped(const std::uint8_t* ip16) {
  return std::all_of(ip16, ip16 + 10, [](std::uint8_t b) { return b == 0; }) && ip16[10] == 0xff && ip16[11] == 0xff;
}

// The 4-byte form when the address is IPv4 (Go's IP.To4), else the 16 bytes.
Bytes shortForm(const Bytes& ip) {
  if (ip.size() == 16 && isV4Mapped(ip.data())) return Bytes(ip.begin() + 12, ip.end());
  return ip;
}

bool isLoopback(const std::array<std::uint8_t, 16>& ip) {
  if (isV4Mapped(ip.data())) return ip[12] == 127;
  return std::all_of(ip.begin(), ip.end() - 1, [](std::uint8_t b) { return b == 0; }) && ip[15] == 1;
}

// net.SplitHostPort: "host:port", "[v6]:port"; nullopt when malformed.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view hp) {
  // "[::1]:443" has its last colon at 5 and the bracket at 4, giving "::1" and "443". A bare "::1"
  // leaves a colon in the host part and is rejected, so the caller takes it whole as an address.
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // `j` and `k` step past the bracket pair already accepted, so any further bracket makes the
  // value malformed.
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(hp.substr(i + 1))};
}

// Go's parseProxy: a value whose scheme is not http, https or socks5 is taken
// as "http://" + value; a value that is no URL either way is ignored.
std::optional<std::string> parseProxy(const std::string& value) {
  if (value.empty()) return std::nullopt;
  size_t n = 0;
  while (n < value.size() && (std::isalnum(static_cast<unsigned char>(value[n])) || value[n] == '+' ||
                              value[n] == '-' || value[n] == '.'))
    ++n;
  bool hasScheme = n > 0 && n < value.size() && value[n] == ':' && std::isalpha(static_cast<unsigned char>(value[0]));
  std::string scheme = hasScheme ? asciiLower(value.substr(0, n)) : "";
  if (scheme == "http" || scheme == "https" || scheme == "socks5") {
    std::string normalized = scheme + value.substr(n);
    if (parseUrl(normalized)) return normalized;
  }
  std::string withHttp = "http://" + value;
  if (parseUrl(withHttp)) return withHttp;
  if (hasScheme && parseUrl(value)) return value;
  return std::nullopt;
}

}  // namespace

ProxyConfig::ProxyConfig(const ProxyEnv& env) : cgi_(env.cgi) {
  httpProxy_ = parseProxy(env.httpProxy);
  httpsProxy_ = parseProxy(env.httpsProxy);

  std::string_view rest = env.noProxy;
  for (;;) {
    size_t comma = rest.find(',');
    addNoProxyEntry(asciiLower(trimSpace(rest.substr(0, comma))));
    // After "*" the remaining entries are skipped, because useProxy checks exemptAll_ before it
    // looks at the lists.
    if (comma == std::string_view::npos || exemptAll_) break;
    rest.remove_prefix(comma + 1);
  }
}

void ProxyConfig::addNoProxyEntry(const std::string& p) {
  if (p.empty()) return;
  if (p == "*") {
    exemptAll_ = true;
    return;
  }
  if (size_t slash = p.find('/'); slash != std::string::npos) {
    // A CIDR range; anything else with a slash matches nothing.
    auto addr = parseIp(p.substr(0, slash));
    std::string bits = p.substr(slash + 1);
    // At most three digits are accepted, which keeps std::stoi from throwing on an overflow.
    bool digits = !bits.empty() && bits.size() <= 3 &&
                  std::ranges::all_of(bits, [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!addr || !digits) return;
    int len = addr->is4 ? 32 : 128;
    int prefix = std::stoi(bits);
    if (prefix > len) return;
    Bytes mask(static_cast<size_t>(len / 8), 0);
    // Sets the leading `prefix` bits, high bit first: /20 gives ff ff f0 00.
    for (int b = 0; b < prefix; ++b) mask[static_cast<size_t>(b / 8)] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
    Bytes ip = addr->is4 ? Bytes(addr->ip.begin() + 12, addr->ip.end()) : Bytes(addr->ip.begin(), addr->ip.end());
    for (size_t b = 0; b < ip.size(); ++b) ip[b] &= mask[b];
    // The network compares in its short form, with the mask trimmed to match,
    // so "::ffff:10.0.0.0/104" covers 10.0.0.0/8.
    Bytes network = shortForm(ip);
    // A 16-byte network shortens to 4 bytes only if its ff ff marker survived the mask, so the
    // prefix is at least 96 and the twelve mask bytes dropped are all ff. /104 leaves ff 00 00 00.
    if (network.size() == 4 && mask.size() == 16) mask.erase(mask.begin(), mask.begin() + 12);
    cidrMatches_.push_back({std::move(network), std::move(mask)});
    return;
  }
  // Without a port the whole entry is the host, and the empty port later matches every port.
  std::string host = p, port;
  if (auto hp = splitHostPort(p)) {
    std::tie(host, port) = *hp;
    // An entry such as ":8080" is ignored; this also keeps `host` non-empty for front() below.
    if (host.empty()) return;
  }
  if (auto ip = parseIp(host)) {
    ipMatches_.push_back({ip->ip, port});
    return;
  }
  // "*.example.com" and ".example.com" both give the suffix ".example.com" and match subdomains
  // only. "example.com" gets the same suffix but sets matchHost, so the bare name matches too.
  if (host.starts_with("*.")) host.erase(0, 1);
  bool matchHost = host.front() != '.';
  if (matchHost) host.insert(0, ".");
  domainMatches_.push_back({host, port, matchHost});
}

ProxyEnv ProxyConfig::readEnvironment() {
  ProxyEnv env;
  env.httpProxy = getenvAny("HTTP_PROXY", "http_proxy");
  env.httpsProxy = getenvAny("HTTPS_PROXY", "https_proxy");
  env.noProxy = getenvAny("NO_PROXY", "no_proxy");
  env.cgi = !getEnv("REQUEST_METHOD").empty();
  return env;
}

const ProxyConfig& ProxyConfig::environment() {
  // Built once, on the first call, even with several threads; later changes to the environment are
  // not seen.
  static const ProxyConfig config(readEnvironment());
  return config;
}

std::optional<std::string> ProxyConfig::proxyFor(std::string_view url) const {
  auto parts = parseUrl(url);
  if (!parts) return std::nullopt;
  std::string scheme = parts->scheme;
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";

  // Stays null for schemes other than the four handled here, which then connect directly.
  const std::optional<std::string>* proxy = nullptr;
  if (scheme == "https") {
    proxy = &httpsProxy_;
  } else if (scheme == "http") {
    // In a CGI program HTTP_PROXY may have come from a request's "Proxy:"
    // header, so it is not trusted.
    if (cgi_) return std::nullopt;
    proxy = &httpProxy_;
  }
  if (proxy == nullptr || !proxy->has_value()) return std::nullopt;
  // The default port is filled in so that an entry with a port also matches a URL that leaves it
  // out.
  std::string port = parts->port.empty() ? defaultPort(scheme) : parts->port;
  if (!useProxy(parts->host, port)) return std::nullopt;
  return **proxy;
}

bool ProxyConfig::useProxy(const std::string& host, const std::string& port) const {
  // localhost and loopback addresses are settled before the NO_PROXY lists, so they go direct even
  // when that variable is empty.
  if (host == "localhost") return false;
  auto ip = parseIp(host);
  if (ip && isLoopback(ip->ip)) return false;
  if (exemptAll_) return false;
  if (ip) {
    for (const auto& m : ipMatches_)
      if (m.ip == ip->ip && (m.port.empty() || m.port == port)) return false;
    Bytes addr = shortForm(Bytes(ip->ip.begin(), ip->ip.end()));
    for (const auto& m : cidrMatches_) {
      // Lengths must agree, so an IPv4 address is never tested against an IPv6 range: "::/0" does
      // not cover 10.0.0.1.
      if (addr.size() != m.network.size()) continue;
      bool in = true;
      for (size_t i = 0; i < addr.size() && in; ++i) in = (addr[i] & m.mask[i]) == m.network[i];
      if (in) return false;
    }
  }
  for (const auto& m : domainMatches_) {
    // The suffix's leading dot keeps "badexample.com" from matching "example.com", while
    // "api.example.com" does. substr(1) drops that dot to compare the bare name.
    bool hit = host.ends_with(m.suffix) || (m.matchHost && host == std::string_view(m.suffix).substr(1));
    if (hit && (m.port.empty() || m.port == port)) return false;
  }
  return true;
}

}  // namespace kelvo::client
