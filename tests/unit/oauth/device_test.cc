// The device authorization endpoint and the token polling, against a local
// server whose answers each test scripts.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oauth/device.h"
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

// "extra" is a field the decoder does not know and has to ignore. The complete verification URI is
// left out on purpose of the test below, which expects it to read as empty.
constexpr const char* kDeviceReply =
    R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":"https://v","expires_in":600,"interval":2,"extra":1})";

TEST(RequestDeviceAuth, FallsThroughThePathsInOrder) {
  TestServer server([](const SeenRequest& r) {
    if (r.target == "/_auth/hydra/oauth2/device/auth") return json(200, kDeviceReply);
    return json(404, "not here\n");
  });
  // The added "/" must not show up in the request targets, which are expected to start with a
  // single slash.
  auto got = RequestDeviceAuth(Context::background(), server.url() + "/");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->DeviceCode, "dc");
  EXPECT_EQ(got->UserCode, "ABCD-EFGH");
  EXPECT_EQ(got->VerificationURI, "https://v");
  EXPECT_EQ(got->VerificationURIComplete, "");
  EXPECT_EQ(got->ExpiresIn, 600);
  EXPECT_EQ(got->Interval, 2);

  // The first path got a 404 and the second a 200, so exactly two requests are seen and the
  // remaining paths are never asked.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/_auth/hydra/oauth2/fallbacks/device/code");
  EXPECT_EQ(seen[1].method, "POST");
  // Form fields go out in name order, and the spaces between the scopes are written as "+".
  EXPECT_EQ(seen[1].body, "client_id=kelvo-cli&scope=openid+profile+email+offline_access+purchase_limits");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(RequestDeviceAuth, Failures) {
  // Every path fails: the last one's error is the one reported.
  TestServer missing([](const SeenRequest& r) { return json(r.target == "/oauth2/device/auth" ? 503 : 404, " down \n"); });
  auto all = RequestDeviceAuth(Context::background(), missing.url());
  ASSERT_FALSE(all);
  // Only the last path answers 503, which tells its error apart from the earlier 404s. The body "
  // down \n" is trimmed before it joins the message.
  EXPECT_EQ(all.error().text(), "device authorization endpoint returned 503: down");
  EXPECT_EQ(missing.requests().size(), 4u);

  // A 200 that is not the expected JSON ends the search at once.
  TestServer broken([](const SeenRequest&) { return json(200, "<html>"); });
  auto bad = RequestDeviceAuth(Context::background(), broken.url());
  ASSERT_FALSE(bad);
  // The 200 settles which path is in use, so the decoding error is returned as it is instead of
  // being hidden by a later path's failure.
  EXPECT_EQ(bad.error().text(), "invalid character '<' looking for beginning of value");
  EXPECT_EQ(broken.requests().size(), 1u);
}

// A pause that only notes how long it was asked to wait.
DevicePollPause recording(std::vector<Clock::duration>& waits) {
  // The vector is captured by reference and has to outlive the returned pause. Returning success
  // at once lets the polling go on without any real sleep.
  return [&waits](const Context&, Clock::duration wait) -> Result<void> {
    waits.push_back(wait);
    return {};
  };
}

TEST(PollDeviceToken, PollsUntilApprovedAtTheInterval) {
  // The handler answers while PollDeviceToken blocks the test's thread, hence the atomic counter.
  std::atomic<int> polls = 0;
  TestServer server([&](const SeenRequest&) {
    if (++polls < 2) return json(400, R"({"error":"authorization_pending"})");
    return json(200, R"({"access_token":"at","refresh_token":"rt"})");
  });
  // The two clock readings around the call bracket the moment the token arrives, which the expiry
  // is checked against below.
  auto before = Time::now();
  std::vector<std::string> states;  // what a status line shows before each wait
  std::vector<Clock::duration> waits;
  // The lifetime of 0 does not stop the polling after the first answer: a second request still
  // goes out and brings the token. The space in the device code is there to show up escaped in the
  // form.
  auto tok = PollDeviceToken(
      Context::background(), server.url(), "d c", 1, 0, [&](std::string_view state) { states.emplace_back(state); },
      recording(waits));
  auto after = Time::now();
  ASSERT_TRUE(tok) << tok.error().text();
  EXPECT_EQ(states, std::vector<std::string>{"pending"});
  // Two requests but one wait: the first poll goes out at once, and only the pending answer leads
  // to a pause.
  EXPECT_EQ(waits, std::vector<Clock::duration>{1s});
  EXPECT_EQ(tok->AccessToken, "at");
  EXPECT_EQ(tok->RefreshToken, "rt");
  // No expires_in: the token expires as it arrives, so its first use refreshes it.
  ASSERT_FALSE(tok->Expiry.isZero());
  EXPECT_GE(tok->Expiry.instant(), before.instant());
  EXPECT_LE(tok->Expiry.instant(), after.instant());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/_auth/hydra/oauth2/token");
  EXPECT_EQ(seen[0].body,
            "client_id=kelvo-cli&device_code=d+c&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

TEST(PollDeviceToken, EachSlowDownWidensTheIntervalForGood) {
  const std::string pending = R"({"error":"authorization_pending"})";
  const std::string slowDown = R"({"error":"slow_down"})";
  // A slow_down adds 5 s to the interval before the very next wait, and the increase stays.
  // Starting from 1, two of them give 1+5=6 and 6+5=11, and the pending answer after them still
  // waits 11. An interval of 0 stands for the default of 5, so one slow_down makes it 10. Each
  // scripted answer yields one wait and one state, which keeps both lists as long as the answers.
  const struct {
    std::string name;
    std::int64_t interval;
    std::vector<std::string> answers;  // 400 answers before the token
    std::vector<Clock::duration> waits;
    std::vector<std::string> states;
  } cases[] = {
      {"one slow_down", 1, {slowDown, pending}, {6s, 6s}, {"pending, polling more slowly", "pending"}},
      {"two in a row", 1, {slowDown, slowDown, pending}, {6s, 11s, 11s},
       {"pending, polling more slowly", "pending, polling more slowly", "pending"}},
      {"from the default interval", 0, {pending, slowDown}, {5s, 10s}, {"pending", "pending, polling more slowly"}},
      {"on the server's interval", 7, {slowDown}, {12s}, {"pending, polling more slowly"}},
  };
  for (const auto& c : cases) {
    std::atomic<size_t> polls = 0;
    TestServer server([&](const SeenRequest&) {
      // The old value of the counter is this request's index into the answers; once they run out,
      // the token is handed over.
      size_t n = polls++;
      if (n < c.answers.size()) return json(400, c.answers[n]);
      return json(200, R"({"access_token":"at"})");
    });
    std::vector<Clock::duration> waits;
    std::vector<std::string> states;
    auto tok = PollDeviceToken(
        Context::background(), server.url(), "dc", c.interval, 600,
        [&](std::string_view state) { states.emplace_back(state); }, recording(waits));
    ASSERT_TRUE(tok) << c.name << ": " << tok.error().text();
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(states, c.states) << c.name;
    // One request for each scripted answer, plus the one that fetches the token.
    EXPECT_EQ(server.requests().size(), c.answers.size() + 1) << c.name;
  }
}

TEST(PollDeviceToken, EndsOnTheServersVerdict) {
  // Only a readable authorization_pending or slow_down keeps the polling alive. A reply that is
  // not valid JSON leaves both the error and its description empty, which explains the double
  // space in "failed:  ()"; the cut-off slow_down ends up there too and is not obeyed. A
  // description of the wrong type is dropped while the error name survives. On a 200 the decoding
  // is strict: expires_in as a string is a failure, not a reason to poll again.
  const std::pair<Reply, std::string> cases[] = {
      {json(400, R"({"error":"access_denied"})"), "authorization was denied by the user"},
      {json(400, R"({"error":"expired_token","error_description":"gone"})"), "device authorization code has expired"},
      {json(400, R"({"error":"invalid_grant","error_description":"the device code is invalid"})"),
       "device token request failed: invalid_grant (the device code is invalid)"},
      {json(400, R"({"error":"invalid_grant","error_description":5})"), "device token request failed: invalid_grant ()"},
      {Reply{.status = 500, .body = "<html>oops</html>"}, "device token request failed:  ()"},
      {json(400, R"({"error":"slow_down", )"), "device token request failed:  ()"},
      {json(200, R"({"access_token":"a","expires_in":"60"})"),
       "failed to decode token response: json: cannot unmarshal string into Go struct field "
       "oauthTokenResponse.expires_in of type int64"},
  };
  for (const auto& [reply, want] : cases) {
    TestServer server([&](const SeenRequest&) { return reply; });
    // The state callback and the pause are left to their defaults here, since each verdict is
    // expected from the first answer.
    auto tok = PollDeviceToken(Context::background(), server.url(), "dc", 1, 600);
    ASSERT_FALSE(tok) << reply.body;
    EXPECT_EQ(tok.error().text(), want);
  }
}

TEST(PollDeviceToken, GivesUpAfterTheLifetime) {
  TestServer server([](const SeenRequest&) { return json(400, R"({"error":"authorization_pending"})"); });
  // This runs with the default pause. Both interval and lifetime are one second, so the next poll
  // would fall when the lifetime is already used up, and only one request is made.
  auto tok = PollDeviceToken(Context::background(), server.url(), "dc", 1, 1);
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().text(), "device authorization timed out after 1 seconds");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PollDeviceToken, TransportFailuresAreRetriedUntilTheContextEnds) {
  std::string url = "http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort());
  auto start = std::chrono::steady_clock::now();
  // The polls fall about a second apart, so 1500 ms runs out in the middle of a pause, which has
  // to notice the context. The error is then the context's own, not that of the last refused
  // connection.
  auto tok = PollDeviceToken(Context::background().withTimeout(1500ms), url, "dc", 1, 600);
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().text(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "the sleep outlived the context";
}

}  // namespace
}  // namespace kelvo::oauth
