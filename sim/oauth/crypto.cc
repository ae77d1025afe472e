#include "sim/oauth/crypto.h"

#include <array>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "sim/model/random_text.h"

namespace kelvo::sim {
namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : sha256(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

std::string pkceS256(std::string_view verifier) {
  auto d = sha256(verifier);
  return base64Url(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace kelvo::sim
