#pragma once
// The grants of the authorization server and their rules: single-use
// authorization codes bound to a PKCE challenge and a redirect URI, device
// codes that a person approves or denies, access tokens with a lifetime, and
// refresh tokens that rotate on every use (reusing a spent one revokes the
// whole chain). Tokens are kept only as SHA-256 digests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/model/clock.h"

namespace kelvo::sim {

inline constexpr const char* kClientId = "kelvo-cli";
inline constexpr const char* kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// An OAuth error answer: {"error","error_description"} with an HTTP status.
struct OAuthError {
  std::string error;
  std::string description;
  int status = 400;
};
template <class T>
using OAuthResult = std::expected<T, OAuthError>;

struct TokenGrant {
  std::string access_token;
  std::string refresh_token;  // empty without the offline_access scope
  int64_t expires_in = 0;
  std::string scope;
};

// What a valid access token stands for.
struct AccessInfo {
  std::string user_id;
  std::vector<std::string> scopes;
  std::string fingerprint;  // first hex digits of the digest: safe to show
};

// What the authorization endpoint received, once checked.
struct AuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::vector<std::string> scopes;
  std::string state;
};

struct DeviceStart {
  std::string device_code;
  std::string user_code;  // "XXXX-XXXX"
  int64_t expires_in = 0;
  int64_t interval = 0;
};

enum class DeviceState { Pending, Approved, Denied, Consumed };

struct DeviceView {
  std::string user_code;
  DeviceState state = DeviceState::Pending;
  bool expired = false;
  std::vector<std::string> scopes;
};

class TokenStore {
 public:
  struct Options {
    std::chrono::seconds access_ttl{3600};
    std::chrono::seconds refresh_ttl{30 * 24 * 3600};
    std::chrono::seconds code_ttl{600};
    std::chrono::seconds device_ttl{600};
    int device_interval = 5;
  };
  TokenStore(const SimClock& clock, Options opts);

  // Authorization code grant. The code is bound to the request and the user.
  std::string issueCode(const AuthorizationRequest& req, const std::string& user_id,
                        const std::vector<std::string>& granted_scopes);
  OAuthResult<TokenGrant> redeemCode(const std::string& client_id, const std::string& code,
                                     const std::string& redirect_uri, const std::string& verifier);

  // Refresh grant: a new access token and a new refresh token; the old
  // refresh token is spent.
  OAuthResult<TokenGrant> refresh(const std::string& client_id, const std::string& refresh_token);

  // Device authorization grant.
  DeviceStart startDevice(const std::string& client_id, const std::vector<std::string>& scopes);
  OAuthResult<TokenGrant> pollDevice(const std::string& client_id, const std::string& device_code);
  // A person's decision on the verification page (or the control API). The
  // user code is matched without regard to letter case, blanks and hyphens.
  // Fails with a text for the page when the code is unknown, expired or decided.
  std::expected<void, std::string> decideDevice(const std::string& user_code, bool approve,
                                                const std::string& user_id,
                                                std::optional<std::vector<std::string>> scopes = std::nullopt);
  std::optional<DeviceView> findDevice(const std::string& user_code) const;
  // The user code of a device code (control API), or empty.
  std::string userCodeOf(const std::string& device_code) const;

  // Bearer lookup: the access token's grant when it is known and unexpired.
  std::optional<AccessInfo> authenticate(const std::string& access_token) const;

  // A token pair for a user without any sign-in (control API).
  TokenGrant mint(const std::string& user_id, const std::vector<std::string>& scopes);
  // Makes access tokens expire now: all of them, or those of one user.
  // Returns how many were live.
  int expireAccessTokens(const std::optional<std::string>& user_id);
  // Revokes every token of one refresh chain, found by its access or refresh token.
  void revoke(const std::string& token);

  // How many sign-ins were revoked because a spent refresh token came back;
  // the journal marks the request that did it.
  uint64_t reuseRevocations() const { return reuse_revocations_; }

  // Changes whenever a persistent record changes (for saving the state).
  uint64_t revision() const { return revision_; }
  // Tokens survive a restart; codes in flight do not.
  nlohmann::json toJson() const;
  void loadJson(const nlohmann::json& j);
  void clear();

  void setAccessTtl(std::chrono::seconds ttl) { opts_.access_ttl = ttl; }

 private:
  struct AccessRecord {
    std::string user_id;
    std::vector<std::string> scopes;
    std::string family;
    TimePoint expires_at;
  };
  struct RefreshRecord {
    std::string user_id;
    std::vector<std::string> scopes;
    std::string family;
    TimePoint expires_at;
    bool spent = false;
  };
  struct CodeRecord {
    AuthorizationRequest req;
    std::string user_id;
    std::vector<std::string> scopes;
    TimePoint expires_at;
  };
  struct DeviceRecord {
    std::string user_code;  // normalised, without the hyphen
    std::string client_id;
    std::vector<std::string> scopes;
    TimePoint expires_at;
    int interval = 5;
    std::optional<TimePoint> last_poll;
    DeviceState state = DeviceState::Pending;
    std::string user_id;
  };

  TokenGrant issue(const std::string& user_id, const std::vector<std::string>& scopes, const std::string& family);
  void revokeFamily(std::string family);

  const SimClock& clock_;
  Options opts_;
  std::map<std::string, AccessRecord> access_;    // by digest
  std::map<std::string, RefreshRecord> refresh_;  // by digest
  std::map<std::string, CodeRecord> codes_;       // by digest
  std::map<std::string, DeviceRecord> devices_;   // by digest of the device code
  uint64_t revision_ = 0;
  uint64_t reuse_revocations_ = 0;
};

// Splits a space-separated scope list, dropping empty words.
std::vector<std::string> splitScopes(const std::string& s);
std::string joinScopes(const std::vector<std::string>& scopes);
// A PKCE verifier: 43 to 128 characters of A-Z, a-z, 0-9, "-", ".", "_", "~".
bool validVerifier(const std::string& v);

}  // namespace kelvo::sim
