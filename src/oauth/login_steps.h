#pragma once
// Steps shared by the browser and pasted-code logins.

#include <iosfwd>
#include <string>

#include "core/error.h"

namespace kelvo::oauth {

// A login's secrets: the state and the PKCE code verifier, made anew for
// each login and kept only in memory.
struct LoginSecrets {
  std::string state;
  std::string verifier;
};
Result<LoginSecrets> newLoginSecrets();

// Prints the authorization URL and, unless `noBrowser`, opens it; a browser
// that cannot be started changes nothing, the URL is on the screen.
Result<void> presentAuthURL(std::ostream& out, const std::string& url, bool noBrowser);

}  // namespace kelvo::oauth
