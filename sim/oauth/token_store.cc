/*
 * Issues, checks and ends the credentials of a sign-in, held in four maps keyed by the SHA-256
 * digest of the secret. Redeemed codes, approved device requests, refreshes and direct minting all
 * end in issue(), which writes the access and refresh records. A family string shared by those
 * records ties one sign-in together, so that revocation can remove its whole chain. Records are
 * purged mostly when new ones are made, so each path that accepts a secret also checks its expiry
 * against the shared clock. Protocol failures come back as error values.
 */
#include "sim/oauth/token_store.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "sim/model/random_text.h"
#include "sim/model/digest.h"
#include "sim/oauth/crypto.h"

namespace kelvo::sim {
namespace {

using std::chrono::milliseconds;

// Must stay upper case: typed codes are upper-cased before they are compared, so a lower-case
// letter here would never match. Eight draws from these 20 letters give 20^8, or 25.6 billion,
// codes.
constexpr std::string_view kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";  // no vowels: no words, no 0/O mix-ups
// Polls this much early still count as on time: timers and the network jitter.
constexpr milliseconds kPollTolerance{50};

OAuthError err(std::string code, std::string description, int status = 400) {
  return OAuthError{std::move(code), std::move(description), status};
}

// Brings typed input to the form kept in DeviceRecord: "bcdf-ghjk" and "BCDF GHJK" both become
// "BCDFGHJK".
std::string normaliseUserCode(const std::string& s) {
  std::string out;
  // The loop variable is unsigned because isalnum and toupper are undefined for negative values,
  // which a plain char can hold for non-ASCII input.
  for (unsigned char c : s)
    if (std::isalnum(c)) out += static_cast<char>(std::toupper(c));
  return out;
}

// Drops any fraction of a millisecond, so an expiry that was saved and loaded again can differ by
// less than 1 ms.
int64_t toMillis(TimePoint t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}
TimePoint fromMillis(int64_t ms) { return TimePoint(std::chrono::duration_cast<TimePoint::duration>(milliseconds(ms))); }

bool hasScope(const std::vector<std::string>& scopes, std::string_view s) {
  return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
}

}  // namespace

// Keeps the first occurrence of each word in its original order: "openid  email openid" gives
// openid, email.
std::vector<std::string> splitScopes(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) {
      std::string w = s.substr(i, j - i);
      if (!hasScope(out, w)) out.push_back(std::move(w));
    }
    // Steps past the blank. After the last word j equals the size, so i ends beyond it and the
    // loop stops.
    i = j + 1;
  }
  return out;
}

std::string joinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

bool validVerifier(const std::string& v) {
  if (v.size() < 43 || v.size() > 128) return false;
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

TokenStore::TokenStore(const SimClock& clock, Options opts) : clock_(clock), opts_(opts) {}

// The caller chooses the family: a fresh random one starts a new sign-in, the old one continues a
// refresh chain. The refresh expiry is counted from now, so each rotation extends the sign-in by
// the full refresh_ttl.
TokenGrant TokenStore::issue(const std::string& user_id, const std::vector<std::string>& scopes,
                             const std::string& family) {
  TimePoint now = clock_.now();
  // Expired access records stay for another hour. They no longer authenticate, but revoke() can
  // still find their family through them.
  std::erase_if(access_, [&](const auto& kv) { return kv.second.expires_at + std::chrono::hours(1) < now; });
  // Spent refresh records are kept until their own expiry, because refresh() needs them to
  // recognise reuse.
  std::erase_if(refresh_, [&](const auto& kv) { return kv.second.expires_at < now; });

  TokenGrant g;
  g.access_token = "kat_" + randomToken(32);
  access_[sha256Hex(g.access_token)] = AccessRecord{user_id, scopes, family, now + opts_.access_ttl};
  if (hasScope(scopes, "offline_access")) {
    g.refresh_token = "krt_" + randomToken(32);
    refresh_[sha256Hex(g.refresh_token)] = RefreshRecord{user_id, scopes, family, now + opts_.refresh_ttl, false};
  }
  g.expires_in = opts_.access_ttl.count();
  g.scope = joinScopes(scopes);
  // Access and refresh records are what toJson() saves, so changing them moves the revision. Codes
  // and device requests are not saved and leave it alone.
  ++revision_;
  return g;
}

// Spent refresh records go too, so a second replay of the same token finds nothing and is not
// counted again.
void TokenStore::revokeFamily(std::string family) {  // a copy: the record naming it may be erased
  std::erase_if(access_, [&](const auto& kv) { return kv.second.family == family; });
  std::erase_if(refresh_, [&](const auto& kv) { return kv.second.family == family; });
  ++revision_;
}

// The granted scopes are stored beside the request because they may differ from the requested
// ones; redeemCode() issues the granted list.
std::string TokenStore::issueCode(const AuthorizationRequest& req, const std::string& user_id,
                                  const std::vector<std::string>& granted_scopes) {
  TimePoint now = clock_.now();
  std::erase_if(codes_, [&](const auto& kv) { return kv.second.expires_at < now; });
  std::string code = "kac_" + randomToken(32);
  codes_[sha256Hex(code)] = CodeRecord{req, user_id, granted_scopes, now + opts_.code_ttl};
  return code;
}

// A wrong client_id or an empty code is refused before the lookup and spends nothing. Past the
// erase, a wrong redirect_uri or verifier costs the code, and a retry with correct values gets
// invalid_grant.
OAuthResult<TokenGrant> TokenStore::redeemCode(const std::string& client_id, const std::string& code,
                                               const std::string& redirect_uri, const std::string& verifier) {
  if (client_id != kClientId) return std::unexpected(err("invalid_client", "unknown client_id", 401));
  if (code.empty()) return std::unexpected(err("invalid_request", "the code parameter is missing"));
  auto it = codes_.find(sha256Hex(code));
  if (it == codes_.end())
    return std::unexpected(err("invalid_grant", "the authorization code is invalid, expired or already used"));
  // A code is spent by its first redemption, whatever the outcome.
  CodeRecord rec = std::move(it->second);
  // The record was moved out first because the checks below still need it after the erase.
  codes_.erase(it);
  // The expiry instant itself is too late: with a code_ttl of 600, second 599 works and second 600
  // fails. The text matches the unknown-code answer, since issueCode() may already have purged the
  // record.
  if (clock_.now() >= rec.expires_at)
    return std::unexpected(err("invalid_grant", "the authorization code is invalid, expired or already used"));
  if (rec.req.client_id != client_id)
    return std::unexpected(err("invalid_grant", "the authorization code was issued to another client"));
  if (rec.req.redirect_uri != redirect_uri)
    return std::unexpected(err("invalid_grant", "redirect_uri does not match the authorization request"));
  if (verifier.empty()) return std::unexpected(err("invalid_grant", "the code_verifier parameter is missing"));
  if (!validVerifier(verifier))
    return std::unexpected(err("invalid_grant", "the code_verifier is not 43 to 128 unreserved characters"));
  if (pkceS256(verifier) != rec.req.code_challenge)
    return std::unexpected(err("invalid_grant", "the PKCE code_verifier does not match the code_challenge"));
  // A new family per sign-in keeps a later revocation from touching the user's other sign-ins.
  return issue(rec.user_id, rec.scopes, randomToken(12));
}

OAuthResult<TokenGrant> TokenStore::refresh(const std::string& client_id, const std::string& refresh_token) {
  if (client_id != kClientId) return std::unexpected(err("invalid_client", "unknown client_id", 401));
  if (refresh_token.empty()) return std::unexpected(err("invalid_request", "the refresh_token parameter is missing"));
  auto it = refresh_.find(sha256Hex(refresh_token));
  if (it == refresh_.end()) return std::unexpected(err("invalid_grant", "the refresh token is invalid or revoked"));
  // Tested before expiry, so even an expired spent token ends the chain. If R1 was exchanged for
  // R2 and R1 returns, both are erased along with their access tokens, and R2 then fails as
  // invalid or revoked.
  if (it->second.spent) {
    // A spent token coming back means two holders: end the whole chain.
    revokeFamily(it->second.family);
    ++reuse_revocations_;
    return std::unexpected(
        err("invalid_grant", "the refresh token was already used; every token of this sign-in is revoked"));
  }
  if (clock_.now() >= it->second.expires_at)
    return std::unexpected(err("invalid_grant", "the refresh token has expired"));
  // The record is marked rather than erased so that reuse can be seen. The revision step in
  // issue() covers this change as well.
  it->second.spent = true;
  // A copy, because issue() takes references and purges expired entries of refresh_, which could
  // include this one if the clock passes its expiry in between.
  RefreshRecord rec = it->second;
  return issue(rec.user_id, rec.scopes, rec.family);
}

DeviceStart TokenStore::startDevice(const std::string& client_id, const std::vector<std::string>& scopes) {
  TimePoint now = clock_.now();
  // The extra hour lets a late poll hear expired_token instead of being told that the code is
  // invalid.
  std::erase_if(devices_, [&](const auto& kv) { return kv.second.expires_at + std::chrono::hours(1) < now; });
  std::string user_code;
  // User codes must be unique among the kept records: decideDevice() and findDevice() stop at the
  // first match, so a duplicate would hide the other request.
  do {
    user_code = randomFrom(kUserCodeAlphabet, 8);
  } while (std::any_of(devices_.begin(), devices_.end(), [&](const auto& kv) { return kv.second.user_code == user_code; }));
  std::string device_code = "kdc_" + randomToken(32);
  DeviceRecord rec;
  rec.user_code = user_code;
  rec.client_id = client_id;
  rec.scopes = scopes;
  rec.expires_at = now + opts_.device_ttl;
  rec.interval = opts_.device_interval;
  devices_[sha256Hex(device_code)] = rec;
  // The hyphen is for display only: "BCDFGHJK" is stored and "BCDF-GHJK" is handed out.
  return DeviceStart{device_code, user_code.substr(0, 4) + "-" + user_code.substr(4), opts_.device_ttl.count(),
                     opts_.device_interval};
}

OAuthResult<TokenGrant> TokenStore::pollDevice(const std::string& client_id, const std::string& device_code) {
  if (client_id != kClientId) return std::unexpected(err("invalid_client", "unknown client_id", 401));
  if (device_code.empty()) return std::unexpected(err("invalid_request", "the device_code parameter is missing"));
  auto it = devices_.find(sha256Hex(device_code));
  if (it == devices_.end()) return std::unexpected(err("invalid_grant", "the device code is invalid"));
  // A reference, since the poll time, interval and state changed below must persist between polls.
  DeviceRecord& rec = it->second;
  if (rec.client_id != client_id)
    return std::unexpected(err("invalid_grant", "the device code was issued to another client"));
  if (rec.state == DeviceState::Consumed)
    return std::unexpected(err("invalid_grant", "the device code was already used"));
  TimePoint now = clock_.now();
  // Comes before the denied and approved cases, so an approval has to be collected before the
  // expiry.
  if (now >= rec.expires_at) return std::unexpected(err("expired_token", "the device code has expired"));
  if (rec.state == DeviceState::Denied)
    return std::unexpected(err("access_denied", "the request was denied on the verification page"));
  if (rec.state == DeviceState::Pending) {
    // With an interval of 5 s, a poll after 4.96 s passes (5.01 with the tolerance) and one after
    // 4.90 s does not (4.95). A first poll has no predecessor and is never too soon.
    bool too_soon = rec.last_poll && now - *rec.last_poll + kPollTolerance < std::chrono::seconds(rec.interval);
    // Early polls count too, so the wait restarts from them.
    rec.last_poll = now;
    if (too_soon) {
      // The increase lasts for this device code: 5, then 10, then 15 seconds. The message names
      // the interval that was broken, hence the subtraction.
      rec.interval += 5;
      return std::unexpected(
          err("slow_down", "polling faster than every " + std::to_string(rec.interval - 5) + " seconds"));
    }
    return std::unexpected(err("authorization_pending", "the request has not been approved yet"));
  }
  // Only Approved can reach this point. decideDevice() has then set the user and perhaps replaced
  // the scopes.
  rec.state = DeviceState::Consumed;
  return issue(rec.user_id, rec.scopes, randomToken(12));
}

// Scans all records because the map is keyed by device code, not user code. Only a pending request
// can be decided, so a decision is final.
std::expected<void, std::string> TokenStore::decideDevice(const std::string& user_code, bool approve,
                                                          const std::string& user_id,
                                                          std::optional<std::vector<std::string>> scopes) {
  std::string want = normaliseUserCode(user_code);
  for (auto& [digest, rec] : devices_) {
    if (rec.user_code != want) continue;
    if (clock_.now() >= rec.expires_at) return std::unexpected(std::string("this code has expired"));
    if (rec.state != DeviceState::Pending) return std::unexpected(std::string("this code has already been used"));
    rec.state = approve ? DeviceState::Approved : DeviceState::Denied;
    rec.user_id = user_id;
    // Tests presence, not content: an empty list replaces the requested scopes, while nullopt
    // keeps them.
    if (scopes) rec.scopes = *scopes;
    return {};
  }
  return std::unexpected(std::string("unknown code"));
}

// Expired requests are still returned while their record is kept. Expiry is a separate flag
// because it does not change the state, so a request can be both Pending and expired.
std::optional<DeviceView> TokenStore::findDevice(const std::string& user_code) const {
  std::string want = normaliseUserCode(user_code);
  for (const auto& [digest, rec] : devices_) {
    if (rec.user_code != want) continue;
    return DeviceView{rec.user_code.substr(0, 4) + "-" + rec.user_code.substr(4), rec.state,
                      clock_.now() >= rec.expires_at, rec.scopes};
  }
  return std::nullopt;
}

std::string TokenStore::userCodeOf(const std::string& device_code) const {
  auto it = devices_.find(sha256Hex(device_code));
  if (it == devices_.end()) return {};
  return it->second.user_code.substr(0, 4) + "-" + it->second.user_code.substr(4);
}

std::optional<AccessInfo> TokenStore::authenticate(const std::string& access_token) const {
  std::string digest = sha256Hex(access_token);
  auto it = access_.find(digest);
  if (it == access_.end() || clock_.now() >= it->second.expires_at) return std::nullopt;
  return AccessInfo{it->second.user_id, it->second.scopes, digest.substr(0, 12)};
}

TokenGrant TokenStore::mint(const std::string& user_id, const std::vector<std::string>& scopes) {
  return issue(user_id, scopes, randomToken(12));
}

// Refresh tokens are untouched, so a client can still obtain a new access token afterwards.
int TokenStore::expireAccessTokens(const std::optional<std::string>& user_id) {
  TimePoint now = clock_.now();
  int n = 0;
  for (auto& [digest, rec] : access_) {
    if (user_id && rec.user_id != *user_id) continue;
    if (rec.expires_at > now) {
      // Setting the expiry to now is enough, because authenticate() already refuses at the expiry
      // instant.
      rec.expires_at = now;
      ++n;
    }
  }
  ++revision_;
  return n;
}

// An unknown token is ignored silently. A spent refresh token also finds its chain here, without
// raising the reuse count.
void TokenStore::revoke(const std::string& token) {
  std::string digest = sha256Hex(token);
  if (auto it = access_.find(digest); it != access_.end()) return revokeFamily(it->second.family);
  if (auto it = refresh_.find(digest); it != refresh_.end()) return revokeFamily(it->second.family);
}

nlohmann::json TokenStore::toJson() const {
  nlohmann::json access = nlohmann::json::array();
  for (const auto& [d, r] : access_)
    access.push_back({{"digest", d}, {"user_id", r.user_id}, {"scopes", r.scopes}, {"family", r.family},
                      {"expires_at_ms", toMillis(r.expires_at)}});
  nlohmann::json refresh = nlohmann::json::array();
  for (const auto& [d, r] : refresh_)
    refresh.push_back({{"digest", d}, {"user_id", r.user_id}, {"scopes", r.scopes}, {"family", r.family},
                       {"expires_at_ms", toMillis(r.expires_at)}, {"spent", r.spent}});
  return {{"access", access}, {"refresh", refresh}};
}

// Replaces the current contents, including codes and device requests in flight. An absent array
// counts as empty, but an entry lacking a field read with at() throws after the old records are
// gone.
void TokenStore::loadJson(const nlohmann::json& j) {
  clear();
  for (const auto& e : j.value("access", nlohmann::json::array()))
    access_[e.at("digest").get<std::string>()] =
        AccessRecord{e.at("user_id").get<std::string>(), e.at("scopes").get<std::vector<std::string>>(),
                     e.at("family").get<std::string>(), fromMillis(e.at("expires_at_ms").get<int64_t>())};
  for (const auto& e : j.value("refresh", nlohmann::json::array()))
    refresh_[e.at("digest").get<std::string>()] =
        RefreshRecord{e.at("user_id").get<std::string>(), e.at("scopes").get<std::vector<std::string>>(),
                      e.at("family").get<std::string>(), fromMillis(e.at("expires_at_ms").get<int64_t>()),
                      e.value("spent", false)};
}

void TokenStore::clear() {
  access_.clear();
  refresh_.clear();
  codes_.clear();
  devices_.clear();
  // The counter moves on instead of restarting, so a caller comparing revisions notices the wipe.
  ++revision_;
}

}  // namespace kelvo::sim
