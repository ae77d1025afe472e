#pragma once
// URL-safe Base64 without padding (RFC 4648 section 5): the alphabet of the
// login's random values and of the PKCE challenge, safe in a query as is.

#include <string>
#include <string_view>

namespace kelvo::oauth {

// "A-Z a-z 0-9 - _", no "=": ceil(4n/3) characters for n bytes.
std::string base64RawURLEncode(std::string_view bytes);

}  // namespace kelvo::oauth
