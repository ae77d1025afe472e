/*
 * Sends unary calls to local HTTP servers and checks both sides: what reaches the wire, and which
 * result or error code comes back for each answer, failed connection or ended context. The fixture
 * sends the same "ping" message to the same method every time, so a test varies only the base URL,
 * context, response message and header provider. A handler given to each server makes the replies,
 * and the requests it recorded are read after the call.
 */
#include "client/connect.h"

#include <thread>

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include "unit/client/direct_options.h"
#include "support/loopback_listener.h"
#include "unit/client/test_server.h"

namespace kelvo::client {
namespace {

using google::protobuf::StringValue;
using testing::Reply;
using testing::SeenRequest;
using testing::direct;
using testing::TestServer;

constexpr std::string_view kService = "kelvo.v1.KelvoService";

StringValue text(std::string s) {
  StringValue v;
  v.set_value(std::move(s));
  return v;
}

// A 200 with this content type is what the client takes as a success; the answer cases below show
// other types being refused even with status 200.
Reply protoReply(const google::protobuf::Message& m) {
  return Reply{.status = 200, .headers = {{"Content-Type", "application/proto"}}, .body = m.SerializeAsString()};
}

// GoogleTest makes a new fixture object for each test, so calls within one test share http_ and
// its connections, while separate tests do not.
class ConnectTest : public ::testing::Test {
 protected:
  // resp may be null when a test only needs to know whether the call succeeded.
  Result<void> call(const std::string& baseURL, const Context& ctx, StringValue* resp,
                    const HeaderProvider& headers = {}) {
    return unaryCall(http_, ctx, baseURL, kService, "Echo", text("ping"), resp, headers);
  }
  HttpClient http_{direct()};
};

TEST_F(ConnectTest, SendsConnectUnaryRequestAndDecodesAnswer) {
  TestServer server([](const SeenRequest& r) {
    StringValue in;
    in.ParseFromString(r.body);
    return protoReply(text(in.value() + "/pong"));
  });
  StringValue resp;
  auto headers = [](const Context&, Headers& h) -> Result<void> {
    setHeader(h, "Authorization", "Bearer tok");
    return {};
  };
  // The slashes added to the base URL must not show up in the request: the target checked below
  // still starts with a single one.
  auto r = call(server.url() + "//", Context::background().withTimeout(std::chrono::seconds(30)), &resp, headers);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(resp.value(), "ping/pong");

  const SeenRequest seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/kelvo.v1.KelvoService/Echo");
  EXPECT_EQ(seen.header("Content-Type"), "application/proto");
  EXPECT_EQ(seen.header("Connect-Protocol-Version"), "1");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.body, text("ping").SerializeAsString());
  auto timeout = seen.header("Connect-Timeout-Ms");
  ASSERT_TRUE(timeout);
  // The header carries the time left and not the timeout as given, so the exact number depends on
  // how long the call took to get here. It can only be bounded: above 0 and at most 30000.
  long long ms = std::stoll(*timeout);
  EXPECT_GT(ms, 0);
  EXPECT_LE(ms, 30000);
}

// The header is left out without a deadline, and also when the number would be too long: 200 days
// are 17280000000 ms, eleven digits. Both calls still succeed, since a missing header does not
// stop the request.
TEST_F(ConnectTest, TimeoutHeaderOnlyForAShortEnoughDeadline) {
  TestServer server([](const SeenRequest&) { return protoReply(text("")); });
  ASSERT_TRUE(call(server.url(), Context::background(), nullptr));
  // 200 days is more than ten digits of milliseconds.
  ASSERT_TRUE(call(server.url(), Context::background().withTimeout(std::chrono::hours(24 * 200)), nullptr));
  for (const auto& seen : server.requests()) EXPECT_FALSE(seen.header("Connect-Timeout-Ms"));
}

// One canned answer and the error it must turn into. The name also becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct AnswerCase {
  const char* name;
  int status;
  const char* contentType;
  std::string body;
  std::string wantText;
  Code wantCode;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase; it prints the case's name in place of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ConnectAnswerTest : public ConnectTest, public ::testing::WithParamInterface<AnswerCase> {};

// A known code in a JSON body wins over the HTTP status: a 404 carrying not_found stays not_found,
// while a plain-text 404 becomes unimplemented. A JSON body without a code gives unknown, but a
// code that is unrecognized or not a string falls back to the status.
TEST_P(ConnectAnswerTest, MapsToConnectError) {
  const AnswerCase& c = GetParam();
  TestServer server([&](const SeenRequest&) {
    return Reply{.status = c.status, .headers = {{"Content-Type", c.contentType}}, .body = c.body};
  });
  StringValue resp;
  auto r = call(server.url(), Context::background(), &resp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), c.wantText);
  EXPECT_EQ(r.error().code(), c.wantCode);
}

// The garbage body announces five bytes and brings two, so parsing runs out of data. Its literal
// is split before "ab" because a hex escape would otherwise take in those letters as further
// digits, and the length is passed explicitly to match the four bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConnectAnswerTest,
    ::testing::Values(
        AnswerCase{"connect_error", 404, "application/json", R"({"code":"not_found","message":"no such bot"})",
                   "not_found: no such bot", Code::NotFound},
        AnswerCase{"code_alone", 409, "application/json", R"({"code":"already_exists"})", "already_exists",
                   Code::AlreadyExists},
        AnswerCase{"missing_code_is_unknown", 500, "application/json", R"({"message":"boom"})", "unknown: boom",
                   Code::Unknown},
        AnswerCase{"keys_any_case", 400, "application/json", R"({"Code":"aborted","MESSAGE":"retry"})",
                   "aborted: retry", Code::Aborted},
        AnswerCase{"html_503", 503, "text/html", "<html><body>Service Unavailable</body></html>",
                   "unavailable: 503 Service Unavailable", Code::Unavailable},
        AnswerCase{"unknown_code_name_uses_status", 502, "application/json", R"({"code":"bogus","message":"x"})",
                   "unavailable: 502 Bad Gateway", Code::Unavailable},
        AnswerCase{"code_of_wrong_type_uses_status", 500, "application/json", R"({"code":5})",
                   "unknown: 500 Internal Server Error", Code::Unknown},
        AnswerCase{"status_400", 400, "text/plain", "bad", "internal: 400 Bad Request", Code::Internal},
        AnswerCase{"status_401", 401, "text/plain", "", "unauthenticated: 401 Unauthorized", Code::Unauthenticated},
        AnswerCase{"status_403", 403, "text/plain", "", "permission_denied: 403 Forbidden", Code::PermissionDenied},
        AnswerCase{"status_404", 404, "text/plain", "404 page not found", "unimplemented: 404 Not Found",
                   Code::Unimplemented},
        AnswerCase{"status_408", 408, "text/plain", "", "unknown: 408 Request Timeout", Code::Unknown},
        AnswerCase{"status_429", 429, "text/plain", "", "unavailable: 429 Too Many Requests", Code::Unavailable},
        AnswerCase{"status_504", 504, "text/plain", "", "unavailable: 504 Gateway Timeout", Code::Unavailable},
        AnswerCase{"status_500", 500, "text/plain", "", "unknown: 500 Internal Server Error", Code::Unknown},
        AnswerCase{"ok_but_not_connect", 200, "text/html", "<html/>",
                   R"(unknown: invalid content-type: "text/html"; expecting "application/proto")", Code::Unknown},
        AnswerCase{"ok_but_other_codec", 200, "application/json", "{}",
                   R"(internal: invalid content-type: "application/json"; expecting "application/proto")",
                   Code::Internal},
        AnswerCase{"ok_but_garbage", 200, "application/proto", std::string("\x0a\x05" "ab", 4),
                   "internal: unmarshal into google.protobuf.StringValue: proto: cannot parse invalid wire-format data",
                   Code::Internal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, RefusedConnectionIsUnavailable) {
  std::string base = "http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort());
  auto r = call(base, Context::background(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Unavailable);
  std::string prefix = "unavailable: Post \"" + base + "/kelvo.v1.KelvoService/Echo\": ";
  EXPECT_TRUE(r.error().text().starts_with(prefix)) << r.error().text();
  // The reason after the prefix comes from the failed connection, so its wording is left open and
  // only its presence is checked.
  EXPECT_GT(r.error().text().size(), prefix.size());
}

// The server stalls instead of answering, so each call that reaches it can end only through its
// context. A deadline and a cancellation must keep separate codes instead of both turning into
// unavailable.
TEST_F(ConnectTest, ContextEndingKeepsItsCode) {
  TestServer server([](const SeenRequest&) { return Reply{.stall = true}; });
  const std::string url = server.url() + "/kelvo.v1.KelvoService/Echo";

  auto r = call(server.url(), Context::background().withTimeout(std::chrono::milliseconds(200)), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::DeadlineExceeded);
  EXPECT_EQ(r.error().text(), "deadline_exceeded: Post \"" + url + "\": context deadline exceeded");

  Context ctx = Context::background().withCancel();
  // The call below blocks this thread, so the cancellation has to come from another. The timed-out
  // call was request 1, so waiting for 2 means the new call has reached the server and is
  // cancelled in flight, not before it was sent.
  std::thread canceller([&] {
    server.waitForRequests(2);
    ctx.cancel();
  });
  r = call(server.url(), ctx, nullptr);
  // Joined before the assertions, because a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);
  EXPECT_EQ(r.error().text(), "canceled: Post \"" + url + "\": context canceled");

  // A context that is already cancelled fails before anything is sent, which is why the request
  // count stays at 2.
  r = call(server.url(), ctx, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ConnectTest, CallsReuseOneConnection) {
  TestServer server([](const SeenRequest&) { return protoReply(text("x")); });
  StringValue resp;
  ASSERT_TRUE(call(server.url(), Context::background(), &resp));
  ASSERT_TRUE(call(server.url(), Context::background(), &resp));
  // One connection for two requests means the second call used the one that http_ had kept open.
  EXPECT_EQ(server.connections(), 1);
}

// Status 307 keeps the method and the body, so the second server still receives "ping" and answers
// "moved ping". Only the credential is dropped on the way: X-Request-ID must arrive, which shows
// that the provider's headers are not discarded as a whole.
TEST_F(ConnectTest, RedirectToAnotherHostDropsAuthorization) {
  TestServer other([](const SeenRequest& r) {
    StringValue in;
    in.ParseFromString(r.body);
    return protoReply(text("moved " + in.value()));
  });
  // Declared after other because its handler uses other by reference; destruction runs in reverse,
  // so this server goes first.
  TestServer first([&](const SeenRequest& r) {
    return Reply{.status = 307, .headers = {{"Location", other.url() + r.target}}};
  });
  auto headers = [](const Context&, Headers& h) -> Result<void> {
    setHeader(h, "Authorization", "Bearer secret");
    setHeader(h, "X-Request-ID", "req-1");
    return {};
  };
  StringValue resp;
  auto r = call(first.url(), Context::background(), &resp, headers);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(resp.value(), "moved ping");
  EXPECT_EQ(first.requests().at(0).header("Authorization"), "Bearer secret");
  const SeenRequest landed = other.requests().at(0);
  EXPECT_EQ(landed.target, "/kelvo.v1.KelvoService/Echo");
  EXPECT_FALSE(landed.header("Authorization"));
  EXPECT_EQ(landed.header("X-Request-ID"), "req-1");
}

// The provider runs before anything is sent, so its failure leaves the server without a request. A
// plain error is reported as unavailable with the method and URL in front of it, while a
// cancellation returned by the provider keeps its own code.
TEST_F(ConnectTest, HeaderProviderFailureStopsTheCall) {
  TestServer server([](const SeenRequest&) { return protoReply(text("")); });
  const std::string url = server.url() + "/kelvo.v1.KelvoService/Echo";

  auto noToken = [](const Context&, Headers&) -> Result<void> {
    return fail("context \"dev\" has no access token; run `kelvo auth login` first");
  };
  auto r = call(server.url(), Context::background(), nullptr, noToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Unavailable);
  EXPECT_EQ(r.error().text(), "unavailable: Post \"" + url +
                                  "\": context \"dev\" has no access token; run `kelvo auth login` first");

  auto cancelled = [](const Context&, Headers&) -> Result<void> { return fail(Context::canceledError()); };
  r = call(server.url(), Context::background(), nullptr, cancelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);
  EXPECT_EQ(r.error().text(), "canceled: Post \"" + url + "\": context canceled");

  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kelvo::client
