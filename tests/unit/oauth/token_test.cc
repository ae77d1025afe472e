/*
 * Checks the requests that refresh a token or exchange a code for one: the form they post, how a
 * reply becomes a token, and the error text a failure carries. Each test scripts a local server
 * with a handler, makes the call against its URL, then looks at the result or at the requests the
 * server recorded. The reply and failure tables go through the refresh call alone. Expiry depends
 * on the current time, so it is checked against clock readings taken before and after the call.
 */
#include "oauth/token.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_listener.h"
#include "unit/client/test_server.h"

namespace kelvo::oauth {
namespace {

using namespace std::chrono_literals;
using client::testing::Reply;
using client::testing::SeenRequest;
using client::testing::TestServer;

Reply json(int status, std::string body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

TEST(TokenEndpoint, RefreshPostsTheFormToTheEndpoint) {
  // An access_token alone is enough for the call to succeed, so the test can concentrate on what
  // was sent.
  TestServer server([](const SeenRequest&) { return json(200, R"({"access_token":"a"})"); });
  // Any number of trailing slashes, and a path prefix is kept.
  ASSERT_TRUE(RefreshAccessToken(Context::background(), server.url() + "//", "r t/+="));
  ASSERT_TRUE(RefreshAccessToken(Context::background(), server.url() + "/prefix/", "r"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/_auth/hydra/oauth2/token");
  // In "r t/+=" the space becomes "+", so the real "+" has to go out as "%2B" or the server would
  // read it back as a space.
  EXPECT_EQ(seen[0].body, "client_id=kelvo-cli&grant_type=refresh_token&refresh_token=r+t%2F%2B%3D");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // nullopt means the header is absent altogether, which an empty value would not satisfy.
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt) << "a public client sends no credentials of its own";
  EXPECT_EQ(seen[1].target, "/prefix/_auth/hydra/oauth2/token");
}

TEST(TokenEndpoint, CodeExchangeSendsFieldsInNameOrder) {
  TestServer server([](const SeenRequest&) { return json(200, R"({"access_token":"a"})"); });
  // The "&" in the code would split the form if it were not escaped, whereas "~-_." in the
  // verifier are unreserved characters and have to pass untouched.
  ASSERT_TRUE(ExchangeCode(Context::background(), server.url(), "http://127.0.0.1:38080/callback", "c&d", "v~-_."));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            "client_id=kelvo-cli&code=c%26d&code_verifier=v~-_.&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A38080%2Fcallback");
}

TEST(TokenEndpoint, ReadsTheReply) {
  struct Case {
    Reply reply;
    std::string access, refresh;
    std::optional<std::chrono::seconds> lifetime;  // nullopt: zero expiry
  };
  // An expires_in that is zero, negative or absent leaves the expiry zero. The device polling
  // treats an absent one differently: there the token expires on arrival. A missing access_token
  // is not an error and reads as empty, and a 201 is accepted like a 200.
  const Case cases[] = {
      {json(200, R"({"access_token":"a","expires_in":3600})"), "a", "", 3600s},
      {json(200, R"({"access_token":"a","refresh_token":"r","expires_in":60,"id_token":"x"})"), "a", "r", 60s},
      {json(200, R"({"access_token":"a","refresh_token":"r","expires_in":0})"), "a", "r", std::nullopt},
      {json(200, R"({"access_token":"a","expires_in":-30})"), "a", "", std::nullopt},
      {json(200, R"({"refresh_token":"r"})"), "", "r", std::nullopt},
      {json(201, R"({"access_token":"a"})"), "a", "", std::nullopt},
  };
  for (const auto& c : cases) {
    TestServer server([&](const SeenRequest&) { return c.reply; });
    // The call reads the clock somewhere between these two moments, so a lifetime of 3600 s has to
    // give an expiry from before+3600 s to after+3600 s. An exact comparison would depend on
    // timing.
    auto before = Time::now();
    auto tok = RefreshAccessToken(Context::background(), server.url(), "r");
    auto after = Time::now();
    ASSERT_TRUE(tok) << c.reply.body << ": " << tok.error().text();
    EXPECT_EQ(tok->AccessToken, c.access) << c.reply.body;
    EXPECT_EQ(tok->RefreshToken, c.refresh) << c.reply.body;
    if (!c.lifetime) {
      EXPECT_TRUE(tok->Expiry.isZero()) << c.reply.body;
    } else {
      ASSERT_FALSE(tok->Expiry.isZero()) << c.reply.body;
      EXPECT_GE(tok->Expiry.instant(), before.add(*c.lifetime).instant());
      EXPECT_LE(tok->Expiry.instant(), after.add(*c.lifetime).instant());
    }
  }
}

TEST(TokenEndpoint, FailuresKeepTheirCause) {
  // Numbers are not coerced: both the string "3600" and the fraction 1.5 are refused for an
  // integer field. The 204 passes the status check and fails only in decoding, where its empty
  // body reads as EOF. For an error status the body is quoted with the white space around it
  // trimmed, so " \n" leaves nothing after the colon.
  const std::pair<Reply, std::string> cases[] = {
      {json(200, R"({"access_token":"a","expires_in":"3600"})"),
       "json: cannot unmarshal string into Go struct field oauthTokenResponse.expires_in of type int64"},
      {json(200, R"({"access_token":"a","expires_in":1.5})"),
       "json: cannot unmarshal number 1.5 into Go struct field oauthTokenResponse.expires_in of type int64"},
      {Reply{.status = 204}, "EOF"},
      {json(200, "<html>proxy</html>"), "invalid character '<' looking for beginning of value"},
      {json(400, "{\"error\":\"invalid_grant\",\"error_description\":\"expired\"}\n"),
       "token endpoint returned 400: {\"error\":\"invalid_grant\",\"error_description\":\"expired\"}"},
      {Reply{.status = 503, .body = " \n"}, "token endpoint returned 503: "},
  };
  for (const auto& [reply, want] : cases) {
    TestServer server([&](const SeenRequest&) { return reply; });
    auto tok = RefreshAccessToken(Context::background(), server.url(), "r");
    ASSERT_FALSE(tok) << reply.body;
    EXPECT_EQ(tok.error().text(), want);
  }
}

TEST(TokenEndpoint, TransportFailuresAndDeadlinesComeBackUnchanged) {
  std::string url = "http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort());
  auto refused = RefreshAccessToken(Context::background(), url, "r");
  ASSERT_FALSE(refused);
  // Only the start is compared, because the rest is the system's own wording for the failed
  // connection.
  EXPECT_TRUE(refused.error().text().starts_with("Post \"" + url + "/_auth/hydra/oauth2/token\": "))
      << refused.error().text();

  // The caller's context is the only limit on the request.
  TestServer server([](const SeenRequest&) { return Reply{.stall = true}; });
  // The server stalls instead of answering, so the 200 ms deadline is what ends the call. The
  // context's error arrives wrapped in the same "Post" prefix as a refused connection.
  auto late = RefreshAccessToken(Context::background().withTimeout(200ms), server.url(), "r");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "Post \"" + server.url() + "/_auth/hydra/oauth2/token\": context deadline exceeded");
}

}  // namespace
}  // namespace kelvo::oauth
