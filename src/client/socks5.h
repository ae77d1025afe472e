#pragma once
// The SOCKS5 conversation (RFC 1928, with RFC 1929 credentials when the proxy
// URL has them) on a connection already open to the proxy. The target is
// sent as a name when it is one, so the proxy resolves it, as Go's dialer
// lets it.

#include <optional>
#include <string>
#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/url.h"
#include "core/error.h"

namespace kelvo::client {

// Asks the proxy for a connection to host:port. Nothing on success; else
// "socks connect tcp <proxyAddr>-><host:port>: <reason>" in Go's words.
boost::asio::awaitable<std::optional<Error>> socks5Connect(boost::asio::ip::tcp::socket& s, const UrlParts& proxy,
                                                           const std::string& proxyAddr, const std::string& host,
                                                           const std::string& port);

}  // namespace kelvo::client
