/*
 * Fills sixteen bytes from OpenSSL's random source, overwrites the six bits that a UUID reserves,
 * and writes them all as hex.
 */
#include "core/uuid.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace kelvo {

Result<std::string> newUUIDv4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return fail("failed to generate a random UUID: the random source failed");
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10, so this byte's first hex digit is 8, 9, a
  // or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

}  // namespace kelvo
