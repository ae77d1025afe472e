#pragma once
// The PKCE S256 transformation of the authorization server. Tokens are
// stored only as digests (sim/model/digest.h); its random tokens and codes
// come from sim/model/random_text.h.

#include <string>
#include <string_view>

namespace kelvo::sim {

// The S256 code challenge of a PKCE verifier.
std::string pkceS256(std::string_view verifier);

}  // namespace kelvo::sim
