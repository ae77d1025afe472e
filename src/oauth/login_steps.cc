/*
 * Supplies the two opening steps of a login, fresh secrets and the displayed URL.
 */
#include "oauth/login_steps.h"

#include "oauth/browser.h"
#include "oauth/random.h"
#include "output/stream_write.h"

namespace kelvo::oauth {

Result<LoginSecrets> newLoginSecrets() {
  LoginSecrets s;
  TRY(s.state, RandomString(24));
  // 32 bytes encode to 43 characters, the shortest verifier RFC 7636 allows.
  TRY(s.verifier, RandomString(32));
  return s;
}

Result<void> presentAuthURL(std::ostream& out, const std::string& url, bool noBrowser) {
  TRY_VOID(output::writeOutput(out, "Open the following URL to authenticate:\n" + url + "\n"));
  if (!noBrowser) (void)OpenBrowser(url);
  return {};
}

}  // namespace kelvo::oauth
