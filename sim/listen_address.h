#pragma once
// The --listen address of kelvo-sim: HOST:PORT taken apart, and whether it
// keeps the service on this machine. The platform lets anyone sign in
// without a password, so only a loopback address is safe by default.

#include <cstdint>
#include <string>

#include "core/error.h"

namespace kelvo::sim {

struct ListenAddress {
  std::string host;  // an IP address (IPv6 without brackets) or "localhost"
  uint16_t port = 0;
  bool loopback = false;  // 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104 or "localhost"
};

// "127.0.0.1:8470", "[::1]:0", "localhost:8470", ":8470" (loopback). A host
// that is not an IP address or "localhost" is refused here, before any
// socket is made.
Result<ListenAddress> parseListenAddress(const std::string& listen);

}  // namespace kelvo::sim
