#include "client/http.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/build_info.h"
#include "support/env_guard.h"
#include "unit/client/direct_options.h"
#include "support/loopback_listener.h"
#include "unit/client/test_server.h"

namespace kelvo::client {
namespace {

using testing::Reply;
using testing::SeenRequest;
using testing::direct;
using testing::TestServer;

Reply ok(std::string body = "ok") { return Reply{.status = 200, .headers = {}, .body = std::move(body)}; }

TEST(HttpClientTest, SendsRequestAndReadsResponse) {
  TestServer server([](const SeenRequest&) {
    return Reply{.status = 201, .headers = {{"X-Answer", "42"}}, .body = "created"};
  });
  HttpClient http(direct());
  auto resp = http.send(Context::background(), {.method = "POST",
                                                .url = server.url() + "/things?q=1",
                                                .headers = {{"Content-Type", "text/plain"}, {"X-Request-ID", "r1"}},
                                                .body = "hello"});
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->statusText, "201 Created");
  EXPECT_EQ(resp->header("x-answer"), "42");
  EXPECT_EQ(resp->body, "created");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/things?q=1");
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_EQ(seen[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[0].header("X-Request-ID"), "r1");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string("kelvo/") + buildinfo::kVersion);
  EXPECT_FALSE(seen[0].header("Expect"));
}

TEST(HttpClientTest, BodyWithoutContentTypeGetsNoInventedOne) {
  TestServer server([](const SeenRequest&) { return ok(); });
  HttpClient http(direct());
  ASSERT_TRUE(http.send(Context::background(), {.method = "POST", .url = server.url(), .headers = {}, .body = "x"}));
  EXPECT_FALSE(server.requests().at(0).header("Content-Type"));
}

TEST(HttpClientTest, StatusLineWithoutReasonGetsStandardPhrase) {
  struct Case {
    std::string raw;
    std::string want;
  };
  for (const Case& c : {Case{"HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", "503 Service Unavailable"},
                        Case{"HTTP/1.1 503 \r\nContent-Length: 0\r\n\r\n", "503 Service Unavailable"},
                        Case{"HTTP/1.1 418 Short And Stout\r\nContent-Length: 0\r\n\r\n", "418 Short And Stout"},
                        Case{"HTTP/1.1 599\r\nContent-Length: 0\r\n\r\n", "599 "}}) {
    TestServer server([&](const SeenRequest&) { return Reply{.raw = c.raw}; });
    HttpClient http(direct());
    auto resp = http.send(Context::background(), {.url = server.url()});
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->statusText, c.want) << c.raw;
  }
}

TEST(HttpClientTest, CallsShareOneConnection) {
  TestServer server([](const SeenRequest&) { return ok(); });
  HttpClient http(direct());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http.send(Context::background(), {.url = server.url() + "/n"}));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClientTest, ConcurrentCallsDoNotWaitForEachOther) {
  // The first call stalls until it is cancelled; the second must still finish.
  TestServer server([](const SeenRequest& r) { return r.target == "/stall" ? Reply{.stall = true} : ok(); });
  HttpClient http(direct());
  Context slow = Context::background().withCancel();
  std::thread t([&] { EXPECT_FALSE(http.send(slow, {.url = server.url() + "/stall"})); });
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_TRUE(http.send(Context::background(), {.url = server.url() + "/quick"}));
  slow.cancel();
  t.join();
}

struct RedirectCase {
  int status;
  bool otherHost;
  const char* wantMethod;
  const char* wantBody;
  bool wantAuthorization;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.status << (c.otherHost ? " to another host" : " to the same host");
}

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, FollowsWithGoRules) {
  const RedirectCase& c = GetParam();
  TestServer other([](const SeenRequest&) { return ok("landed"); });
  std::string target;
  TestServer first([&](const SeenRequest& r) {
    if (r.target == "/start") return Reply{.status = c.status, .headers = {{"Location", target}}};
    return ok("landed");
  });
  target = (c.otherHost ? other.url() : first.url()) + "/landed";

  HttpClient http(direct());
  auto resp = http.send(Context::background(), {.method = "POST",
                                                .url = first.url() + "/start",
                                                .headers = {{"Authorization", "Bearer secret"},
                                                            {"Content-Type", "application/proto"},
                                                            {"Idempotency-Key", "k1"}},
                                                .body = "payload"});
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->body, "landed");

  const TestServer& landedOn = c.otherHost ? other : first;
  auto seen = landedOn.requests();
  ASSERT_FALSE(seen.empty());
  const SeenRequest& landed = seen.back();
  EXPECT_EQ(landed.target, "/landed");
  EXPECT_EQ(landed.method, c.wantMethod);
  EXPECT_EQ(landed.body, c.wantBody);
  EXPECT_EQ(landed.header("Authorization").has_value(), c.wantAuthorization);
  EXPECT_EQ(landed.header("Idempotency-Key"), "k1");
}

INSTANTIATE_TEST_SUITE_P(Rules, RedirectTest,
                         ::testing::Values(RedirectCase{301, false, "GET", "", true},
                                           RedirectCase{302, true, "GET", "", false},
                                           RedirectCase{303, false, "GET", "", true},
                                           RedirectCase{307, true, "POST", "payload", false},
                                           RedirectCase{307, false, "POST", "payload", true},
                                           RedirectCase{308, true, "POST", "payload", false}),
                         [](const auto& info) {
                           return std::to_string(info.param.status) + (info.param.otherHost ? "_other_host" : "_same_host");
                         });

TEST(HttpClientTest, RedirectWithoutLocationIsTheAnswer) {
  TestServer server([](const SeenRequest&) { return Reply{.status = 302, .headers = {}, .body = "moved"}; });
  HttpClient http(direct());
  auto resp = http.send(Context::background(), {.url = server.url()});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 302);
}

TEST(HttpClientTest, StopsAfterTenRedirects) {
  TestServer server([](const SeenRequest&) { return Reply{.status = 302, .headers = {{"Location", "/again"}}}; });
  HttpClient http(direct());
  auto resp = http.send(Context::background(), {.method = "POST", .url = server.url() + "/start"});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "Post \"/again\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpClientTest, TransportFailuresReadLikeGo) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort());
  HttpClient http(direct());

  auto r = http.send(Context::background(), {.method = "POST", .url = refused + "/x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Post \"" + refused + "/x\": ")) << r.error().text();
  EXPECT_GT(r.error().text().size(), refused.size() + 12);
  EXPECT_FALSE(r.error().code());

  // A password in the URL never reaches the error text.
  auto withPassword = "http://user:hunter2@" + refused.substr(7) + "/";
  r = http.send(Context::background(), {.url = withPassword});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("user:***@"), std::string::npos) << r.error().text();
  EXPECT_EQ(r.error().text().find("hunter2"), std::string::npos);

  r = http.send(Context::background(), {.url = "ftp://example.com/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"ftp://example.com/x\": unsupported protocol scheme \"ftp\"");
}

// Callers tell transport failures apart by the kind given where they happen.
TEST(HttpClientTest, TransportFailuresCarryTheirKind) {
  TestServer server([](const SeenRequest& r) {
    if (r.target == "/nothing") return Reply{.hangUp = true};
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", .hangUp = true};
  });
  const std::string plain = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    ErrorKind kind;
    std::string why;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort()), ErrorKind::ConnectionRefused, "nothing listens"},
      {"https://" + plain, ErrorKind::Tls, "a plain HTTP server makes no TLS handshake"},
      {"http://" + plain + "/nothing", ErrorKind::EndOfStream, "closed without an answer"},
      {"http://" + plain + "/short", ErrorKind::EndOfStream, "the body cut short"},
  };
  HttpClient http(direct());
  for (const auto& c : cases) {
    auto r = http.send(Context::background().withTimeout(std::chrono::seconds(10)), {.url = c.url});
    ASSERT_FALSE(r) << c.why;
    EXPECT_TRUE(r.error().is(c.kind)) << c.why << ": " << r.error().text();
    EXPECT_FALSE(r.error().is(ErrorKind::Timeout)) << c.why;
    EXPECT_FALSE(r.error().code()) << c.why;
  }
}

TEST(HttpClientTest, RejectsHeaderInjectionBeforeSending) {
  TestServer server([](const SeenRequest&) { return ok(); });
  HttpClient http(direct());
  auto r = http.send(Context::background(),
                     {.method = "POST", .url = server.url(), .headers = {{"X-Request-ID", "a\r\nX-Evil: 1"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Post \"" + server.url() + "\": net/http: invalid header field value for \"X-Request-ID\"");
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, OversizedBodyFailsCleanly) {
  TestServer server([](const SeenRequest&) { return ok(std::string(1000, 'x')); });
  HttpClientOptions o = direct();
  o.maxBodyBytes = 16;
  HttpClient http(o);
  auto r = http.send(Context::background(), {.url = server.url()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"" + server.url() + "\": http: response body larger than 16 bytes");
}

TEST(HttpClientTest, ContextEndsTheRequest) {
  TestServer server([](const SeenRequest&) { return Reply{.stall = true}; });
  HttpClient http(direct());

  auto r = http.send(Context::background().withTimeout(std::chrono::milliseconds(200)), {.url = server.url()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::DeadlineExceeded);
  EXPECT_FALSE(r.error().is(ErrorKind::Timeout)) << "the caller's deadline is not the client's limit";

  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    server.waitForRequests(2);
    ctx.cancel();
  });
  r = http.send(ctx, {.url = server.url()});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);

  // Already over: nothing is sent.
  r = http.send(ctx, {.url = server.url()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClientTest, PerRequestLimitIsNotTheContextDeadline) {
  TestServer server([](const SeenRequest&) { return Reply{.stall = true}; });
  HttpClientOptions o = direct();
  o.timeout = std::chrono::milliseconds(200);
  HttpClient http(o);
  auto r = http.send(Context::background().withTimeout(std::chrono::minutes(5)), {.url = server.url()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  EXPECT_FALSE(r.error().code());
  EXPECT_EQ(r.error().text(), "Get \"" + server.url() +
                                  "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
}

TEST(HttpClientTest, ProxyComesOnlyFromProxyConfig) {
  TestServer proxy([](const SeenRequest&) { return ok("via proxy"); });
  TestServer origin([](const SeenRequest&) { return ok("direct"); });
  // Only the configuration handed to the client counts, never the process's.
  kelvo::testing::EnvGuard env;
  env.set("http_proxy", proxy.url());
  env.set("no_proxy", "*");

  HttpClient none(direct());
  auto r = none.send(Context::background(), {.url = origin.url() + "/a"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "direct");
  EXPECT_TRUE(proxy.requests().empty());

  HttpClientOptions o;
  o.proxy = ProxyConfig(ProxyEnv{.httpProxy = proxy.url()});
  HttpClient via(o);
  r = via.send(Context::background(), {.url = "http://upstream.invalid/b"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://upstream.invalid/b");
}

}  // namespace
}  // namespace kelvo::client
