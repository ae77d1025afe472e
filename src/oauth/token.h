#pragma once
// The client of the authorization server's token endpoint: the exchange of an
// authorization code at the end of a browser or manual login, and the refresh
// of an access token before a service call. kelvo is a public client: it
// names itself in the form body and sends no client secret.

#include <map>
#include <string>
#include <string_view>

#include "client/token_refresh.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::oauth {

// Tokens as the endpoint issued them; the runtime keeps them fresh with
// RefreshAccessToken, which the command layer hands it.
using OAuthToken = client::OAuthToken;

// The client identifier sent with every grant.
inline constexpr const char* kClientID = "kelvo-cli";

// Exchanges an authorization code (and the PKCE verifier whose challenge went
// with the authorization request) for tokens. `redirectURI` must be the one
// sent in the authorization request.
Result<OAuthToken> ExchangeCode(const Context& ctx, const std::string& baseURL, const std::string& redirectURI,
                                const std::string& code, const std::string& verifier);

// Obtains a new access token with a refresh token (a client::TokenRefresher).
Result<OAuthToken> RefreshAccessToken(const Context& ctx, const std::string& baseURL, const std::string& refreshToken);

// Posts `fields` as a form to the token endpoint under `baseURL` and reads the
// reply. The caller's context is the only time limit. Errors: the transport's
// own, unchanged; for a status of 400 or more "token endpoint returned
// <status>: <trimmed body>"; for a reply that is not a token object, the JSON
// decoding error.
Result<OAuthToken> doTokenRequest(const Context& ctx, const std::string& baseURL,
                                  const std::map<std::string, std::string>& fields);

// The token object of a successful reply; its expiry counts from now when it
// gives a positive `expires_in`.
Result<OAuthToken> readTokenResponse(std::string_view body);

// The token endpoint of a platform ("https://h/_auth/hydra/oauth2/token").
std::string tokenEndpoint(std::string baseURL);

}  // namespace kelvo::oauth
