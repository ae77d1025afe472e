// The values of a browser login: random state and verifier, the PKCE
// challenge, and the authorization URL.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "oauth/auth_url.h"
#include "oauth/pkce.h"
#include "oauth/random.h"

namespace kelvo::oauth {
namespace {

bool urlSafe(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(LoginValues, RandomStringsAreUnpaddedURLSafeBase64) {
  // ceil(4n/3) characters: the state (24 bytes) and the verifier (32 bytes).
  const std::pair<size_t, size_t> sizes[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {24, 32}, {32, 43}};
  for (auto [bytes, chars] : sizes) {
    auto s = RandomString(bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), chars) << bytes;
    EXPECT_TRUE(urlSafe(*s)) << *s;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(*RandomString(32));
  EXPECT_EQ(seen.size(), 100u);
}

TEST(LoginValues, ChallengeIsS256AsInRFC7636AppendixB) {
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(LoginValues, AuthorizationURL) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string query =
      "client_id=kelvo-cli&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A38081%2Foauth2%2Fcallback&response_type=code"
      "&scope=openid+profile+email+offline_access+purchase_limits&state=";
  struct Case {
    std::string base, state, want;
  };
  const Case cases[] = {
      {"https://api.kelvo.dev", "st", "https://api.kelvo.dev/_auth/hydra/oauth2/auth?" + query + "st"},
      // Every trailing "/" goes; a path prefix stays.
      {"https://h/prefix///", "st", "https://h/prefix/_auth/hydra/oauth2/auth?" + query + "st"},
      // The state is escaped like any other value.
      {"http://h", "a b/&=", "http://h/_auth/hydra/oauth2/auth?" + query + "a+b%2F%26%3D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildAuthURL(c.base, "http://127.0.0.1:38081/oauth2/callback", c.state, verifier), c.want) << c.base;
}

}  // namespace
}  // namespace kelvo::oauth
