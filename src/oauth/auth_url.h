#pragma once
// The authorization request of a browser or manual login, and the values of
// it that the device login shares.

#include <string>

namespace kelvo::oauth {

// Every scope the client asks for, space-separated as the protocol wants.
inline constexpr const char* kScopes = "openid profile email offline_access purchase_limits";

// The path of the redirect URI, on whichever loopback port is used.
inline constexpr const char* kCallbackPath = "/oauth2/callback";

// The authorization endpoint under `baseURL` (trailing "/" removed) with the
// client, the redirect URI, the scopes, `state` and the S256 challenge of
// `verifier`; parameters in ascending name order, form-encoded (spaces as "+").
std::string BuildAuthURL(std::string baseURL, const std::string& redirectURI, const std::string& state,
                         const std::string& verifier);

}  // namespace kelvo::oauth
