#pragma once
// Random secrets and digests for the authorization server: opaque tokens from
// OpenSSL's random source, SHA-256 fingerprints (tokens are stored only as
// digests), the PKCE S256 transformation and version 4 UUIDs.

#include <string>
#include <string_view>

namespace kelvo::sim {

// n random bytes as URL-safe Base64 without padding.
std::string randomToken(size_t n);
// Random characters drawn from `alphabet` (for user codes).
std::string randomFrom(std::string_view alphabet, size_t n);
// URL-safe Base64 without padding.
std::string base64Url(std::string_view bytes);
// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// The S256 code challenge of a PKCE verifier.
std::string pkceS256(std::string_view verifier);
// A random version 4 UUID in its 36-character form.
std::string newUuid();

}  // namespace kelvo::sim
