/*
 * Opens a tunnel through a proxy by running a fixed sequence over the socket: method choice, login
 * if the proxy picks it, CONNECT request, bound address. socks5Connect drives the sequence and
 * step does the sending and reading. ec carries socket failures from step, while why holds the
 * reason that makes the later stages be skipped and ends up in the returned error. On success the
 * reply has been read to its last byte, so what comes next on the socket belongs to the target.
 */
#include "client/socks5.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "client/dialer.h"
#include "client/userinfo.h"

namespace kelvo::client {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using Bytes = std::vector<std::uint8_t>;

// Go's texts for the reply codes.
std::string replyText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
      "network unreachable", "host unreachable",            "connection refused",
      "TTL expired",        "command not supported",        "address type not supported"};
  if (code < kTexts.size()) return std::string(kTexts[code]);
  return fmt::format("unknown code: {}", code);
}

// Sends `send`, then reads `want` bytes.
asio::awaitable<Bytes> step(asio::ip::tcp::socket& s, Bytes send, std::size_t want, ErrorCode& ec) {
  // send is taken by value so that the coroutine owns the bytes while the write is suspended. An
  // empty send skips the write and leaves ec as it was, so ec must be clear on entry.
  if (!send.empty()) co_await asio::async_write(s, asio::buffer(send), asio::redirect_error(asio::use_awaitable, ec));
  // Sized up front: after a failed read the result still has want bytes, but they mean nothing, so
  // callers look at ec first.
  Bytes got(want);
  if (!ec && want > 0) co_await asio::async_read(s, asio::buffer(got), asio::redirect_error(asio::use_awaitable, ec));
  co_return got;
}

// The CONNECT request: an address as such, a name for the proxy to resolve.
Bytes connectRequest(const std::string& host, unsigned port) {
  Bytes req = {5, 1, 0};
  ErrorCode notIp;
  auto addr = asio::ip::make_address(host, notIp);
  if (!notIp && addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    req.push_back(1);
    req.insert(req.end(), b.begin(), b.end());
  } else if (!notIp) {
    auto b = addr.to_v6().to_bytes();
    req.push_back(4);
    req.insert(req.end(), b.begin(), b.end());
  } else {
    req.push_back(3);
    // One byte holds the length, which is why socks5Connect turns away names over 255 bytes before
    // calling this.
    req.push_back(static_cast<std::uint8_t>(host.size()));
    req.insert(req.end(), host.begin(), host.end());
  }
  // High byte first: port 8080 goes out as 31, 144.
  req.push_back(static_cast<std::uint8_t>(port >> 8));
  req.push_back(static_cast<std::uint8_t>(port & 0xff));
  return req;
}

void appendField(Bytes& out, const std::string& s) {
  // The length prefix is a single byte, so the count is capped at 255 and the same n limits the
  // copy, keeping prefix and data in step.
  const std::size_t n = std::min<std::size_t>(s.size(), 255);
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

asio::awaitable<std::optional<Error>> socks5Connect(asio::ip::tcp::socket& s, const UrlParts& proxy,
                                                    const std::string& proxyAddr, const std::string& host,
                                                    const std::string& port) {
  ErrorCode ec;
  std::optional<std::string> why;
  const bool auth = !proxy.userinfo.empty();
  // Built before the first co_await: a braced list inside one trips the
  // compiler's coroutine lowering.
  Bytes hello;
  hello.push_back(5);
  if (auth) {
    // Two methods on offer, none (0) and username/password (2), so a proxy that needs no login can
    // still skip it.
    hello.push_back(2);
    hello.push_back(0);
    hello.push_back(2);
  } else {
    hello.push_back(1);
    hello.push_back(0);
  }
  auto method = co_await step(s, std::move(hello), 2, ec);
  if (ec) {
    why = goSystemMessage(ec.message());
  } else if (method[0] != 5) {
    why = fmt::format("unexpected protocol version {}", method[0]);
  } else if (method[1] == 2 && auth) {
    UserPassword c = decodeUserinfo(proxy.userinfo);
    Bytes login;
    login.push_back(1);
    appendField(login, c.user);
    appendField(login, c.password);
    auto status = co_await step(s, std::move(login), 2, ec);
    if (ec)
      why = goSystemMessage(ec.message());
    else if (status[1] != 0)
      why = "username/password authentication failed";
  } else if (method[1] != 0) {
    why = "no acceptable authentication methods";
  }
  if (!why && host.size() > 255) why = "FQDN too long";
  unsigned portNumber = 0;
  if (!why) {
    // Comparing end with the end of the text rejects trailing characters such as "80x"; an empty
    // port fails through bad. The 65535 bound keeps the number within the two bytes connectRequest
    // writes.
    auto [end, bad] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (bad != std::errc() || end != port.data() + port.size() || portNumber > 65535) why = "invalid port " + port;
  }
  if (!why) {
    auto reply = co_await step(s, connectRequest(host, portNumber), 4, ec);
    if (ec) {
      why = goSystemMessage(ec.message());
    } else if (reply[1] != 0) {
      why = "unknown error " + replyText(reply[1]);
    } else {
      // The bound address that follows is of no use; it is read and dropped.
      std::size_t rest = reply[3] == 1 ? 4 : reply[3] == 4 ? 16 : 0;
      // A name has no fixed size: its length byte comes first and has to be read separately.
      if (reply[3] == 3) {
        auto len = co_await step(s, {}, 1, ec);
        rest = ec ? 0 : len[0];
      }
      // A name of length 0 also leaves rest at 0, so type 3 is excluded here.
      if (!ec && rest == 0 && reply[3] != 3) why = fmt::format("unknown address type {}", reply[3]);
      // The 2 extra bytes are the bound port: an IPv4 reply has 4 + 2 = 6 bytes left.
      if (!ec && !why) (void)co_await step(s, {}, rest + 2, ec);
      if (ec) why = goSystemMessage(ec.message());
    }
  }
  if (!why) co_return std::nullopt;
  co_return Error::format("socks connect tcp {}->{}: {}", proxyAddr, hostPort(host, port), *why);
}

}  // namespace kelvo::client
