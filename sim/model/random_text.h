#pragma once
// Random text from OpenSSL's random source: the suffixes of generated names,
// generated passwords, and the opaque tokens and codes of the authorization
// server. A source that fails throws: nothing guessable is ever handed out.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::sim {

// n random bytes as URL-safe Base64 without padding.
std::string randomToken(size_t n);
// n random characters drawn from `alphabet`, each equally likely.
std::string randomFrom(std::string_view alphabet, size_t n);

}  // namespace kelvo::sim
