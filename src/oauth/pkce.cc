/*
 * Derives the PKCE challenge by encoding the raw 32 digest bytes, not their hex text, which would
 * come out longer.
 */
#include "oauth/pkce.h"

#include <openssl/sha.h>

#include "core/base64.h"

namespace kelvo::oauth {

std::string pkceChallenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64RawURLEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kelvo::oauth
