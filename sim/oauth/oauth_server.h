#pragma once
// The OAuth 2.0 authorization server of kelvo-sim, at the paths the client
// uses: the authorization endpoint with its consent page, the token endpoint
// (authorization_code with PKCE, refresh_token, device_code), the device
// authorization endpoint and the page where a person enters a user code.
// Only the second of the client's four device authorization paths exists, so
// the client's fall-through from the first one is exercised on every login.

#include <map>
#include <string>

#include "sim/model/clock.h"
#include "sim/model/users.h"
#include "sim/oauth/token_store.h"
#include "sim/server/http.h"
#include "sim/server/router.h"

namespace kelvo::sim {

inline constexpr const char* kAuthPath = "/_auth/hydra/oauth2/auth";
inline constexpr const char* kConsentPath = "/_auth/hydra/oauth2/auth/consent";
inline constexpr const char* kTokenPath = "/_auth/hydra/oauth2/token";
inline constexpr const char* kDeviceAuthPath = "/_auth/hydra/oauth2/device/auth";
inline constexpr const char* kDeviceVerifyPath = "/_auth/hydra/oauth2/device/verify";

// Every scope the server grants; purchase_limits is optional and off by
// default on the consent pages.
inline constexpr const char* kKnownScopes[] = {"openid", "profile", "email", "offline_access", "purchase_limits"};
inline constexpr const char* kOptionalScope = "purchase_limits";

class OAuthServer {
 public:
  struct Options {
    bool auto_approve = false;
    std::string signin_email;  // who signs in on auto-approval, and the pages' preselection
  };
  OAuthServer(const SimClock& clock, TokenStore& tokens, const UserDirectory& users, Options opts);

  void addRoutes(Router& router);

  HttpResponse authorize(const HttpRequest& req);
  HttpResponse consent(const HttpRequest& req);
  HttpResponse token(const HttpRequest& req);
  HttpResponse deviceAuthorization(const HttpRequest& req);
  HttpResponse verify(const HttpRequest& req);

  // Who signs in on auto-approval and is preselected on the pages: the
  // --user account, else the default user, else the first active account;
  // nullptr when no account is active.
  const User* signinUser() const;

 private:
  struct Pending {
    AuthorizationRequest req;
    TimePoint expires_at;
  };
  HttpResponse consentPage(const std::string& challenge, const AuthorizationRequest& req);
  HttpResponse verifyPage(int status, const std::string& user_code, const std::string& notice);

  const SimClock& clock_;
  TokenStore& tokens_;
  const UserDirectory& users_;
  Options opts_;
  std::map<std::string, Pending> pending_;  // consent challenges
};

// "http://127.0.0.1:PORT/path", "http://localhost..." or "http://[::1]...": the
// only redirect URIs a native client may register for itself.
bool isLoopbackRedirect(const std::string& uri);

}  // namespace kelvo::sim
