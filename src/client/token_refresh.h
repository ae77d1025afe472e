#pragma once
// The tokens a sign-in or a refresh yields, and the refresh the runtime asks
// for when an access token is about to expire. Talking to the authorization
// server is the sign-in layer's business, above this one: the command layer
// hands its refresh to the runtime, so the client never depends on sign-in.

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"

namespace kelvo::client {

// Tokens as the authorization server issued them.
struct OAuthToken {
  std::string AccessToken;
  std::string RefreshToken;  // empty when none was issued
  Time Expiry;               // zero when the server gave no lifetime
};

// Obtains new tokens for `refreshToken` from the platform at `baseURL`.
using TokenRefresher =
    std::function<Result<OAuthToken>(const Context& ctx, const std::string& baseURL, const std::string& refreshToken)>;

}  // namespace kelvo::client
