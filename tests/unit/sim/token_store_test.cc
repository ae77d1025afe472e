// The grant rules of the authorization server, on a clock that stands still.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/oauth/crypto.h"
#include "sim/oauth/oauth_server.h"
#include "sim/oauth/token_store.h"

namespace kelvo::sim {
namespace {

using namespace std::chrono_literals;

const std::string kUser = "user-1";
// The example pair of RFC 7636, appendix B.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const std::string kRedirect = "http://127.0.0.1:38080/oauth2/callback";

class TokenStoreTest : public ::testing::Test {
 protected:
  SimClock clock = SimClock::manual(TimePoint(std::chrono::hours(24 * 365 * 56)));
  TokenStore store{clock, TokenStore::Options{.access_ttl = 60s, .device_ttl = 300s, .device_interval = 5}};

  std::string code(const std::vector<std::string>& scopes = {"openid", "offline_access"}) {
    AuthorizationRequest req{kClientId, kRedirect, kChallenge, scopes, "state"};
    return store.issueCode(req, kUser, scopes);
  }
};

TEST_F(TokenStoreTest, PkceS256MatchesTheStandardsExample) { EXPECT_EQ(pkceS256(kVerifier), kChallenge); }

TEST_F(TokenStoreTest, CodeExchangeChecksClientRedirectAndVerifier) {
  struct Case {
    const char* why;
    std::string client, redirect, verifier;
    std::string error;
  };
  const Case cases[] = {
      {"wrong verifier", kClientId, kRedirect, std::string(43, 'a'), "invalid_grant"},
      {"no verifier", kClientId, kRedirect, "", "invalid_grant"},
      {"verifier too short", kClientId, kRedirect, "abc", "invalid_grant"},
      {"other redirect", kClientId, "http://127.0.0.1:38081/oauth2/callback", kVerifier, "invalid_grant"},
      {"unknown client", "other-cli", kRedirect, kVerifier, "invalid_client"},
  };
  for (const auto& c : cases) {
    auto r = store.redeemCode(c.client, code(), c.redirect, c.verifier);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().error, c.error) << c.why;
  }
  auto ok = store.redeemCode(kClientId, code(), kRedirect, kVerifier);
  ASSERT_TRUE(ok) << ok.error().description;
  EXPECT_FALSE(ok->access_token.empty());
  EXPECT_FALSE(ok->refresh_token.empty());
  EXPECT_EQ(ok->expires_in, 60);
}

TEST_F(TokenStoreTest, CodeIsSingleUseAndExpires) {
  std::string c = code();
  ASSERT_TRUE(store.redeemCode(kClientId, c, kRedirect, kVerifier));
  EXPECT_EQ(store.redeemCode(kClientId, c, kRedirect, kVerifier).error().error, "invalid_grant");

  // A failed redemption spends the code too: no second guess at the verifier.
  std::string c2 = code();
  ASSERT_FALSE(store.redeemCode(kClientId, c2, kRedirect, std::string(43, 'x')));
  EXPECT_FALSE(store.redeemCode(kClientId, c2, kRedirect, kVerifier));

  std::string c3 = code();
  clock.advance(601s);
  EXPECT_EQ(store.redeemCode(kClientId, c3, kRedirect, kVerifier).error().error, "invalid_grant");
}

TEST_F(TokenStoreTest, NoRefreshTokenWithoutOfflineAccess) {
  auto g = store.redeemCode(kClientId, code({"openid"}), kRedirect, kVerifier);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->refresh_token.empty());
}

TEST_F(TokenStoreTest, AccessTokensExpireWithTheirLifetime) {
  auto g = store.mint(kUser, {"openid"});
  auto info = store.authenticate(g.access_token);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->user_id, kUser);
  clock.advance(59s);
  EXPECT_TRUE(store.authenticate(g.access_token));
  clock.advance(1s);
  EXPECT_FALSE(store.authenticate(g.access_token));
  EXPECT_FALSE(store.authenticate("kat_unknown"));
}

TEST_F(TokenStoreTest, RefreshRotatesAndReuseRevokesTheChain) {
  auto first = store.mint(kUser, {"openid", "offline_access", "purchase_limits"});
  auto second = store.refresh(kClientId, first.refresh_token);
  ASSERT_TRUE(second);
  EXPECT_NE(second->access_token, first.access_token);
  EXPECT_NE(second->refresh_token, first.refresh_token);
  EXPECT_EQ(second->scope, "openid offline_access purchase_limits");
  auto third = store.refresh(kClientId, second->refresh_token);
  ASSERT_TRUE(third);
  EXPECT_EQ(store.reuseRevocations(), 0u);

  // The spent token comes back: someone else holds the chain, so all of it ends.
  auto replay = store.refresh(kClientId, first.refresh_token);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().error, "invalid_grant");
  EXPECT_FALSE(store.authenticate(third->access_token));
  EXPECT_FALSE(store.refresh(kClientId, third->refresh_token));
  EXPECT_EQ(store.reuseRevocations(), 1u) << "an unknown token after the revocation is no second reuse";
  // Another sign-in of the same user is untouched.
  auto other = store.mint(kUser, {"offline_access"});
  EXPECT_TRUE(store.refresh(kClientId, other.refresh_token));
}

TEST_F(TokenStoreTest, ExpireAccessTokensLeavesRefreshWorking) {
  auto g = store.mint(kUser, {"offline_access"});
  auto other = store.mint("user-2", {"offline_access"});
  EXPECT_EQ(store.expireAccessTokens(kUser), 1);
  EXPECT_FALSE(store.authenticate(g.access_token));
  EXPECT_TRUE(store.authenticate(other.access_token));
  auto fresh = store.refresh(kClientId, g.refresh_token);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(store.authenticate(fresh->access_token));
}

TEST_F(TokenStoreTest, DeviceGrantPendingSlowDownApprovedThenSpent) {
  DeviceStart d = store.startDevice(kClientId, {"openid", "offline_access"});
  EXPECT_EQ(d.interval, 5);
  EXPECT_EQ(d.expires_in, 300);
  ASSERT_EQ(d.user_code.size(), 9u);
  EXPECT_EQ(d.user_code[4], '-');

  EXPECT_EQ(store.pollDevice(kClientId, d.device_code).error().error, "authorization_pending");
  clock.advance(2s);
  EXPECT_EQ(store.pollDevice(kClientId, d.device_code).error().error, "slow_down");
  // Each slow_down adds 5 seconds: after 5 more seconds the 10-second
  // interval is not over (now 15), after 15 more it is.
  clock.advance(5s);
  EXPECT_EQ(store.pollDevice(kClientId, d.device_code).error().error, "slow_down");
  clock.advance(15s);
  EXPECT_EQ(store.pollDevice(kClientId, d.device_code).error().error, "authorization_pending");

  // The page accepts the code in any letter case, with or without the hyphen.
  std::string typed = d.user_code.substr(0, 4) + d.user_code.substr(5);
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(store.decideDevice(typed, true, kUser));
  EXPECT_FALSE(store.decideDevice(d.user_code, false, kUser)) << "a decided code cannot be decided again";

  clock.advance(20s);
  auto g = store.pollDevice(kClientId, d.device_code);
  ASSERT_TRUE(g) << g.error().error;
  EXPECT_EQ(store.authenticate(g->access_token)->user_id, kUser);
  EXPECT_EQ(store.pollDevice(kClientId, d.device_code).error().error, "invalid_grant");
}

TEST_F(TokenStoreTest, DeviceGrantDeniedAndExpired) {
  DeviceStart denied = store.startDevice(kClientId, {"openid"});
  ASSERT_TRUE(store.decideDevice(denied.user_code, false, ""));
  EXPECT_EQ(store.pollDevice(kClientId, denied.device_code).error().error, "access_denied");

  DeviceStart late = store.startDevice(kClientId, {"openid"});
  clock.advance(300s);
  EXPECT_EQ(store.pollDevice(kClientId, late.device_code).error().error, "expired_token");
  EXPECT_EQ(store.decideDevice(late.user_code, true, kUser).error(), "this code has expired");

  EXPECT_EQ(store.pollDevice(kClientId, "kdc_unknown").error().error, "invalid_grant");
  EXPECT_EQ(store.pollDevice("someone", late.device_code).error().error, "invalid_client");
}

TEST_F(TokenStoreTest, TokensSurviveSavingAndLoading) {
  auto g = store.mint(kUser, {"offline_access"});
  TokenStore restored(clock, TokenStore::Options{});
  restored.loadJson(store.toJson());
  EXPECT_TRUE(restored.authenticate(g.access_token));
  EXPECT_TRUE(restored.refresh(kClientId, g.refresh_token));
  // Only digests are kept.
  EXPECT_EQ(store.toJson().dump().find(g.access_token), std::string::npos);
}

TEST(LoopbackRedirect, OnlyLoopbackHttpAddresses) {
  struct Case {
    const char* uri;
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:38080/oauth2/callback", true},
      {"http://localhost:1/cb", true},
      {"http://[::1]:38099/oauth2/callback", true},
      {"http://127.0.0.1/cb", true},
      {"https://127.0.0.1:38080/cb", false},
      {"http://127.0.0.1.evil.example/cb", false},
      {"http://127.0.0.1:80x/cb", false},
      {"http://example.com/cb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackRedirect(c.uri), c.ok) << c.uri;
}

}  // namespace
}  // namespace kelvo::sim
