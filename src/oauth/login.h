#pragma once
// The three ways of signing in that talk to the authorization server, as
// `kelvo auth login` runs them: each prints what the person must act on,
// flushed at once because standard output is often a pipe, and returns the
// tokens. No code, verifier or token is ever printed.

#include <iosfwd>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "oauth/token.h"
#include "output/progress.h"

namespace kelvo::oauth {

// Device authorization: prints the verification address and the user code,
// opens the address unless `noBrowser`, and polls until the request is
// decided; the whole sequence is bounded at 600 seconds. Errors of starting
// it read "failed to initiate device authorization: <cause>". While it waits,
// `progress` (when given) shows the state of the request.
Result<OAuthToken> LoginWithDevice(const Context& ctx, const std::string& baseURL, std::ostream& out, bool noBrowser,
                                   output::ProgressLine* progress = nullptr);

// Browser login with PKCE and a loopback callback: listens on 127.0.0.1,
// prints the authorization URL, opens it unless `noBrowser`, waits for the
// browser's redirect and exchanges the code; the wait and the exchange share
// one 300-second bound.
Result<OAuthToken> LoginWithBrowser(const Context& ctx, const std::string& baseURL, std::ostream& out,
                                    bool noBrowser);

// Browser login whose code the person pastes: prints the URL (redirecting to
// 127.0.0.1:38080, where nothing need listen), opens it unless `noBrowser`,
// prompts, reads one line from `in` and exchanges the code within 60
// seconds. Fails with "no authorization code provided" for an empty code and
// with "EOF" when `in` ends before a line end.
Result<OAuthToken> LoginWithPastedCode(const Context& ctx, const std::string& baseURL, std::istream& in,
                                       std::ostream& out, bool noBrowser);

}  // namespace kelvo::oauth
