/*
 * Turns a PKCE verifier into its challenge: SHA-256 digest, then base64url.
 */
#include "sim/oauth/crypto.h"

#include "core/base64.h"
#include "sim/model/digest.h"

namespace kelvo::sim {

std::string pkceS256(std::string_view verifier) { return base64RawURLEncode(sha256(verifier)); }

}  // namespace kelvo::sim
