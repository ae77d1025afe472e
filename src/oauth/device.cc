#include "oauth/device.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "core/json_record.h"
#include "core/text.h"
#include "core/time.h"
#include "oauth/auth_url.h"
#include "oauth/post_form.h"

namespace kelvo::oauth {
namespace {

constexpr const char* kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// Where servers have offered the device authorization endpoint, newest first.
constexpr const char* kDeviceAuthPaths[] = {
    "/_auth/hydra/oauth2/fallbacks/device/code",
    "/_auth/hydra/oauth2/device/auth",
    "/oauth2/fallbacks/device/code",
    "/oauth2/device/auth",
};

constexpr std::int64_t kDefaultLifetimeSeconds = 300;
constexpr std::int64_t kDefaultIntervalSeconds = 5;
constexpr std::int64_t kSlowDownSeconds = 5;
// Server-given seconds are capped here before any clock arithmetic, so a
// hostile value cannot overflow it; no login lives that long anyway.
constexpr std::int64_t kMaxSeconds = std::int64_t{100} * 365 * 24 * 3600;

std::chrono::seconds seconds(std::int64_t n) { return std::chrono::seconds(std::clamp(n, -kMaxSeconds, kMaxSeconds)); }

// The `error` and `error_description` of a polling reply. Whatever cannot be
// read (an HTML page, an empty body) reads as empty: the error member alone
// decides what happens next.
std::pair<std::string, std::string> readPollingError(std::string_view body) {
  std::string error, description;
  auto decoded =
      readJsonRecord(body, "oauth.deviceTokenError", {{"error", &error}, {"error_description", &description}});
  // A malformed document yields nothing; a member of the wrong type leaves
  // the other one readable.
  if (!decoded && !decoded.error().is(ErrorKind::JsonTypeMismatch)) return {};
  return {std::move(error), std::move(description)};
}

}  // namespace

Result<DeviceAuthResponse> RequestDeviceAuth(const Context& ctx, const std::string& baseURL) {
  std::string base = baseURL;
  while (base.ends_with('/')) base.pop_back();

  std::optional<Error> last;
  for (const char* path : kDeviceAuthPaths) {
    auto resp = postForm(ctx, base + path, {{"client_id", kClientID}, {"scope", kScopes}});
    if (!resp) {
      last = resp.error();
      continue;
    }
    if (resp->status != 200) {
      last = Error::format("device authorization endpoint returned {}: {}", resp->status, trimSpace(resp->body));
      continue;
    }
    return readDeviceAuthResponse(resp->body);
  }
  return fail(*last);
}

Result<DeviceAuthResponse> readDeviceAuthResponse(std::string_view body) {
  DeviceAuthResponse r;
  TRY_VOID(readJsonRecord(body, "oauth.DeviceAuthResponse",
                          {{"device_code", &r.DeviceCode},
                           {"user_code", &r.UserCode},
                           {"verification_uri", &r.VerificationURI},
                           {"verification_uri_complete", &r.VerificationURIComplete},
                           {"expires_in", &r.ExpiresIn},
                           {"interval", &r.Interval}}));
  return r;
}

Result<OAuthToken> PollDeviceToken(const Context& ctx, const std::string& baseURL, const std::string& deviceCode,
                                   std::int64_t interval, std::int64_t lifetime,
                                   const std::function<void(std::string_view state)>& onWait,
                                   const DevicePollPause& pause) {
  if (lifetime <= 0) lifetime = kDefaultLifetimeSeconds;
  auto waitingBecause = [&](std::string_view state) {
    if (onWait) onWait(state);
  };
  auto sleep = [&](std::int64_t n) { return pause ? pause(ctx, seconds(n)) : ctx.sleep(seconds(n)); };
  const Clock::time_point deadline = Clock::now() + seconds(lifetime);
  std::int64_t wait = interval > 0 ? interval : kDefaultIntervalSeconds;
  const std::string url = tokenEndpoint(baseURL);

  for (;;) {
    if (auto e = ctx.err()) return fail(*e);
    if (Clock::now() > deadline) return failf("device authorization timed out after {} seconds", lifetime);

    auto resp = postForm(ctx, url, {{"grant_type", kDeviceGrantType}, {"client_id", kClientID},
                                    {"device_code", deviceCode}});
    // A failed request is tried again after the wait; a cancelled context
    // ends the wait at once and is reported at the top of the loop.
    if (!resp) {
      waitingBecause("no answer, trying again");
      (void)sleep(wait);
      continue;
    }
    if (resp->status != 200) {
      auto [error, description] = readPollingError(resp->body);
      if (error == "authorization_pending") {
        waitingBecause("pending");
        (void)sleep(wait);
        continue;
      }
      if (error == "slow_down") {
        wait = std::min(wait + kSlowDownSeconds, kMaxSeconds);
        waitingBecause("pending, polling more slowly");
        (void)sleep(wait);
        continue;
      }
      if (error == "access_denied") return fail("authorization was denied by the user");
      if (error == "expired_token") return fail("device authorization code has expired");
      return failf("device token request failed: {} ({})", error, description);
    }

    OAuthToken token;
    std::int64_t expiresIn = 0;
    auto decoded = readJsonRecord(resp->body, "oauth.oauthTokenResponse",
                                  {{"access_token", &token.AccessToken},
                                   {"refresh_token", &token.RefreshToken},
                                   {"expires_in", &expiresIn}});
    if (!decoded) return fail(Error::wrap("failed to decode token response", decoded.error()));
    token.Expiry = Time::now().add(seconds(expiresIn));
    return token;
  }
}

}  // namespace kelvo::oauth
