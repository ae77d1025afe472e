#pragma once
// The device authorization grant (RFC 8628): the client obtains a device code
// and a user code, the person approves on any device with a browser, and the
// client polls the token endpoint until the request is decided. It needs no
// loopback port and no browser on this machine, so it is the default login.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "oauth/token.h"

namespace kelvo::oauth {

// The reply of the device authorization endpoint; absent members read as
// empty or 0.
struct DeviceAuthResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  std::string VerificationURIComplete;  // with the user code filled in; may be empty
  std::int64_t ExpiresIn = 0;           // seconds the device code lives
  std::int64_t Interval = 0;            // minimum seconds between polls
};

// Starts a device authorization. The endpoint has lived under four paths;
// they are tried in a fixed order and the first that answers 200 is used.
// Errors: a 200 reply that is not the expected JSON, at once; otherwise, when
// all four fail, the last one's: its transport error or "device authorization
// endpoint returned <status>: <trimmed body>".
Result<DeviceAuthResponse> RequestDeviceAuth(const Context& ctx, const std::string& baseURL);

// A 200 reply of that endpoint, decoded.
Result<DeviceAuthResponse> readDeviceAuthResponse(std::string_view body);

// Polls the token endpoint with the device code until the person approves
// ("authorization was denied by the user", "device authorization code has
// expired" and "device token request failed: <error> (<description>)" end
// it), `lifetime` seconds pass (default 300: "device authorization timed out
// after <n> seconds") or `ctx` ends. Polls are `interval` seconds apart
// (default 5), five more after each "slow_down". Transport failures are
// retried after the wait. The token's expiry counts from the reply even
// without `expires_in`, so such a token is refreshed at its first use.
// `onWait`, when given, hears the state of the request before each wait
// ("pending", "pending, polling more slowly", "no answer, trying again").
// `pause`, when given, takes the place of `ctx.sleep` for each wait, so a
// test can see the waits without spending them.
using DevicePollPause = std::function<Result<void>(const Context& ctx, Clock::duration wait)>;
Result<OAuthToken> PollDeviceToken(const Context& ctx, const std::string& baseURL, const std::string& deviceCode,
                                   std::int64_t interval, std::int64_t lifetime,
                                   const std::function<void(std::string_view state)>& onWait = {},
                                   const DevicePollPause& pause = {});

}  // namespace kelvo::oauth
