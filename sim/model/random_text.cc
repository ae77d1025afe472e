/*
 * Turns bytes from OpenSSL into text, either by encoding them whole or by using each to pick a
 * character.
 */
#include "sim/model/random_text.h"

#include <stdexcept>
#include <vector>

#include <openssl/rand.h>

#include "core/base64.h"

namespace kelvo::sim {
namespace {

std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> b(n);
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("random source failed");
  return b;
}

}  // namespace

std::string randomToken(size_t n) {
  auto b = randomBytes(n);
  return base64RawURLEncode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string randomFrom(std::string_view alphabet, size_t n) {
  std::string out;
  // Dropped bytes can leave a round short, so further rounds draw n fresh bytes. With 36
  // characters the limit is 252, and bytes 252 to 255 are dropped.
  while (out.size() < n) {
    for (unsigned char c : randomBytes(n)) {
      // Rejection sampling keeps every character equally likely.
      size_t limit = 256 - 256 % alphabet.size();
      if (c < limit && out.size() < n) out += alphabet[c % alphabet.size()];
    }
  }
  return out;
}

}  // namespace kelvo::sim
