/*
 * Builds the address that starts an authorization-code login with PKCE: the query carries only a
 * challenge derived from the verifier, and the caller must keep the verifier itself for the later
 * code exchange.
 */
#include "oauth/auth_url.h"

#include <map>

#include <fmt/format.h>

#include "core/url_encoding.h"
#include "oauth/pkce.h"
#include "oauth/token.h"

namespace kelvo::oauth {

std::string BuildAuthURL(std::string baseURL, const std::string& redirectURI, const std::string& state,
                         const std::string& verifier) {
  while (baseURL.ends_with('/')) baseURL.pop_back();
  // The map does the sorting, whatever order the entries have here.
  const std::map<std::string, std::string> query = {
      {"client_id", kClientID},
      {"response_type", "code"},
      {"redirect_uri", redirectURI},
      {"scope", kScopes},
      {"state", state},
      {"code_challenge_method", "S256"},
      {"code_challenge", pkceChallenge(verifier)},
  };
  return fmt::format("{}/_auth/hydra/oauth2/auth?{}", baseURL, encodeForm(query));
}

}  // namespace kelvo::oauth
