/*
 * Builds the form for each grant, posts it and turns the reply into tokens. Both grants differ
 * only in their fields and meet in doTokenRequest, which picks the endpoint, rejects error
 * statuses and leaves the body to readTokenResponse. No state is kept between calls.
 */
#include "oauth/token.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/json_record.h"
#include "core/text.h"
#include "core/time.h"
#include "oauth/post_form.h"

namespace kelvo::oauth {
namespace {

using namespace std::chrono_literals;

// Lifetimes beyond this are treated as this: far enough to never refresh,
// near enough that adding it to the clock cannot overflow.
constexpr std::int64_t kMaxLifetimeSeconds = std::int64_t{100} * 365 * 24 * 3600;

}  // namespace

std::string tokenEndpoint(std::string baseURL) {
  while (baseURL.ends_with('/')) baseURL.pop_back();
  return baseURL + "/_auth/hydra/oauth2/token";
}

Result<OAuthToken> ExchangeCode(const Context& ctx, const std::string& baseURL, const std::string& redirectURI,
                                const std::string& code, const std::string& verifier) {
  return doTokenRequest(ctx, baseURL,
                        {{"grant_type", "authorization_code"},
                         {"client_id", kClientID},
                         {"code", code},
                         {"redirect_uri", redirectURI},
                         {"code_verifier", verifier}});
}

Result<OAuthToken> RefreshAccessToken(const Context& ctx, const std::string& baseURL, const std::string& refreshToken) {
  return doTokenRequest(ctx, baseURL,
                        {{"grant_type", "refresh_token"}, {"client_id", kClientID}, {"refresh_token", refreshToken}});
}

Result<OAuthToken> doTokenRequest(const Context& ctx, const std::string& baseURL,
                                  const std::map<std::string, std::string>& fields) {
  TRY(client::Response resp, postForm(ctx, tokenEndpoint(baseURL), fields));
  // The status is checked before the body is parsed, so an error page is reported with its text
  // rather than as a JSON error.
  if (resp.status >= 400) return failf("token endpoint returned {}: {}", resp.status, trimSpace(resp.body));
  return readTokenResponse(resp.body);
}

Result<OAuthToken> readTokenResponse(std::string_view body) {
  OAuthToken token;
  std::int64_t expiresIn = 0;
  TRY_VOID(readJsonRecord(body, "oauth.oauthTokenResponse",
                          {{"access_token", &token.AccessToken},
                           {"refresh_token", &token.RefreshToken},
                           {"expires_in", &expiresIn}}));
  // A missing, zero or negative lifetime leaves Expiry at its default. A huge one is cut to
  // 3,153,600,000 seconds before it is added to the clock.
  if (expiresIn > 0)
    token.Expiry = Time::now().add(std::chrono::seconds(std::min(expiresIn, kMaxLifetimeSeconds)));
  return token;
}

}  // namespace kelvo::oauth
