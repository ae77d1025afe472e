/*
 * Draws random bytes from OpenSSL and returns them as text, so the result is longer than `n`: 24
 * bytes become 32 characters.
 */
#include "oauth/random.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "core/base64.h"

namespace kelvo::oauth {

Result<std::string> RandomString(std::size_t n) {
  // RAND_bytes takes its count as an int, so a larger value must not reach the cast below.
  if (n > INT_MAX) return failf("random source: {} bytes is too many at once", n);
  std::string bytes(n, '\0');
  // OpenSSL's generator is seeded from, and reseeded by, the kernel's source.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    char reason[256] = "unknown error";
    if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, reason, sizeof reason);
    return failf("random source failed: {}", reason);
  }
  return base64RawURLEncode(bytes);
}

}  // namespace kelvo::oauth
