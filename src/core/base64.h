#pragma once
// Base64 in the variants the program and the local platform use (RFC 4648):
// the standard alphabet with padding (bytes in JSON, proxy credentials, SSH
// key lines), the same without padding (SSH fingerprints) and the URL-safe
// alphabet without padding (sign-in's random values and PKCE challenges,
// safe in a query as they are). One encoder keeps them alike.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// "A-Z a-z 0-9 + /", padded with "=" to a multiple of four characters.
std::string base64StdEncode(std::string_view bytes);
// The standard alphabet without padding: ceil(4n/3) characters for n bytes.
std::string base64RawStdEncode(std::string_view bytes);
// "A-Z a-z 0-9 - _", no padding: ceil(4n/3) characters for n bytes.
std::string base64RawURLEncode(std::string_view bytes);

// Strict decoding of padded standard Base64: nullopt for empty text, a length
// that is no multiple of four, a character outside the alphabet, "=" other
// than at the end, or padding whose left-over bits are not zero (which would
// let two texts decode to the same bytes).
std::optional<std::string> base64StdDecodeStrict(std::string_view text);

}  // namespace kelvo
