#pragma once
// Proof Key for Code Exchange (RFC 7636): the authorization request carries
// the challenge, the code exchange the verifier, so a code caught on its way
// through the browser is useless to anyone else.

#include <string>
#include <string_view>

namespace kelvo::oauth {

// The S256 challenge of a verifier: SHA-256 of its bytes in URL-safe Base64
// without padding (43 characters).
std::string pkceChallenge(std::string_view verifier);

}  // namespace kelvo::oauth
