/*
 * Takes HOST:PORT apart at the last colon, strips the brackets from an IPv6 host and sorts the
 * address into loopback or not. Host names other than localhost are refused, never resolved. Each
 * refusal quotes the text as it was given.
 */
#include "sim/listen_address.h"

#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/quote.h"

namespace kelvo::sim {
namespace {

bool loopbackV4(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

Result<ListenAddress> parseListenAddress(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  const size_t bracket = listen.find(']');
  // In "[::1]" the last colon is at 2 and the bracket at 4, so that colon belongs to the address
  // and the port is missing.
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    return failf("invalid --listen {}: use HOST:PORT", goQuote(listen));
  ListenAddress out;
  out.host = listen.substr(0, colon);
  const std::string port = listen.substr(colon + 1);
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // Conversion stops at the first non-digit, so the end check refuses "80x"; the range check has
  // to come before the narrowing to 16 bits.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p > 65535)
    return failf("invalid --listen {}: bad port", goQuote(listen));
  out.port = static_cast<uint16_t>(p);

  if (out.host.empty()) out.host = "127.0.0.1";
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  else if (out.host.find(':') != std::string::npos)
    return failf("invalid --listen {}: write an IPv6 address in brackets, as [::1]:8470", goQuote(listen));
  if (out.host == "localhost") {
    out.loopback = true;
    return out;
  }
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, out.host.c_str(), &v4) == 1) {
    out.loopback = loopbackV4(v4);
  } else if (inet_pton(AF_INET6, out.host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      // Bytes 12 to 15 hold the IPv4 address in network order, as loopbackV4 expects.
      std::memcpy(&v4.s_addr, &v6.s6_addr[12], 4);
      out.loopback = loopbackV4(v4);
    } else {
      out.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    }
  } else {
    return failf("invalid --listen {}: the host must be an IP address or localhost", goQuote(listen));
  }
  return out;
}

}  // namespace kelvo::sim
