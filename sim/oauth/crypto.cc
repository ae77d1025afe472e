#include "sim/oauth/crypto.h"

#include <array>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace kelvo::sim {
namespace {

std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> b(n);
  // A server that cannot draw random numbers must not hand out guessable tokens.
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("random source failed");
  return b;
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

}  // namespace

std::string base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string randomToken(size_t n) {
  auto b = randomBytes(n);
  return base64Url(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string randomFrom(std::string_view alphabet, size_t n) {
  std::string out;
  while (out.size() < n) {
    for (unsigned char c : randomBytes(n)) {
      // Rejection sampling keeps every character equally likely.
      size_t limit = 256 - 256 % alphabet.size();
      if (c < limit && out.size() < n) out += alphabet[c % alphabet.size()];
    }
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : sha256(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

std::string pkceS256(std::string_view verifier) {
  auto d = sha256(verifier);
  return base64Url(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string newUuid() {
  auto b = randomBytes(16);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

}  // namespace kelvo::sim
