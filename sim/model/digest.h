#pragma once
// SHA-256, the one digest of the simulator: how the model keeps what it must
// recognise but never hand back (secret values as "sha256:<hex>", tokens and
// codes by their hex digest), SSH fingerprints and derived host keys, and
// PKCE challenges. A library without SHA-256 throws: nothing is kept in clear
// instead.

#include <string>
#include <string_view>

namespace kelvo::sim {

// The 32 bytes of the SHA-256 of `bytes`.
std::string sha256(std::string_view bytes);
// The same in lower-case hex.
std::string sha256Hex(std::string_view bytes);
// "sha256:" and the lower-case hex, the form stored secret values take.
std::string sha256Digest(std::string_view text);

}  // namespace kelvo::sim
