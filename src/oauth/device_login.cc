/*
 * Runs a device login from start to finish: it requests a code, prints the address and user code
 * to `out`, then blocks in polling until a token or an error results. One 600-second context spans
 * both the request and the polling, so a longer-lived device code is still cut off there.
 */
#include <chrono>

#include <fmt/format.h>

#include "oauth/browser.h"
#include "oauth/device.h"
#include "oauth/login.h"
#include "output/stream_write.h"

namespace kelvo::oauth {
namespace {

// Room for a person to find the page, sign in and approve.
constexpr auto kDeviceLoginTimeout = std::chrono::seconds(600);

}  // namespace

Result<OAuthToken> LoginWithDevice(const Context& ctx, const std::string& baseURL, std::ostream& out, bool noBrowser,
                                   output::ProgressLine* progress) {
  const Context loginCtx = ctx.withTimeout(kDeviceLoginTimeout);
  auto started = RequestDeviceAuth(loginCtx, baseURL);
  if (!started) return fail(Error::wrap("failed to initiate device authorization", started.error()));
  const DeviceAuthResponse& device = *started;

  const std::string& address =
      device.VerificationURIComplete.empty() ? device.VerificationURI : device.VerificationURIComplete;
  TRY_VOID(output::writeOutput(
      out, fmt::format("To authenticate, open:\n  {}\n\nAnd enter user code:\n  {}\n\n", address, device.UserCode)));
  // A browser that fails to open does not end the login, since the address is already printed.
  if (!noBrowser && !address.empty()) (void)OpenBrowser(address);
  TRY_VOID(output::writeOutput(out, "Waiting for authorization in browser...\n\n"));

  auto onWait = [&](std::string_view state) {
    if (progress) progress->update(fmt::format("Waiting for approval of code {}: {}", device.UserCode, state));
  };
  // An interval or lifetime the server left out arrives as 0, which polling replaces with 5 and
  // 300 seconds.
  auto token = PollDeviceToken(loginCtx, baseURL, device.DeviceCode, device.Interval, device.ExpiresIn, onWait);
  if (progress) progress->clear();
  return token;
}

}  // namespace kelvo::oauth
