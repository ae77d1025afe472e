#include <chrono>

#include "oauth/auth_url.h"
#include "oauth/callback_server.h"
#include "oauth/login.h"
#include "oauth/login_steps.h"

namespace kelvo::oauth {
namespace {

// Long enough to sign in, even with a second factor; short enough that a
// forgotten login does not hold the port for long.
constexpr auto kBrowserLoginTimeout = std::chrono::seconds(300);

}  // namespace

Result<OAuthToken> LoginWithBrowser(const Context& ctx, const std::string& baseURL, std::ostream& out,
                                    bool noBrowser) {
  TRY(LoginSecrets secrets, newLoginSecrets());
  TRY(auto listening, listenForOAuthCallback());
  auto& [listener, redirectURI] = listening;

  TRY_VOID(presentAuthURL(out, BuildAuthURL(baseURL, redirectURI, secrets.state, secrets.verifier), noBrowser));

  const Context loginCtx = ctx.withTimeout(kBrowserLoginTimeout);
  TRY(std::string code, WaitForOAuthCode(loginCtx, listener, secrets.state));
  return ExchangeCode(loginCtx, baseURL, redirectURI, code, secrets.verifier);
}

}  // namespace kelvo::oauth
