#pragma once
// Digests for the authorization server: SHA-256 fingerprints (tokens are
// stored only as digests) and the PKCE S256 transformation. Its random
// tokens and codes come from sim/model/random_text.h.

#include <string>
#include <string_view>

namespace kelvo::sim {

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// The S256 code challenge of a PKCE verifier.
std::string pkceS256(std::string_view verifier);

}  // namespace kelvo::sim
