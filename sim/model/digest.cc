/*
 * Computes SHA-256 with OpenSSL's one-shot digest call; the hex and prefixed forms are built from
 * the raw bytes.
 */
#include "sim/model/digest.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace kelvo::sim {

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string sha256Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned keeps both indexes between 0 and 15: 0xaf gives "af".
  for (unsigned char c : sha256(bytes)) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string sha256Digest(std::string_view text) { return "sha256:" + sha256Hex(text); }

}  // namespace kelvo::sim
