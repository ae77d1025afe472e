// The Connect protocol layer, called in-process with plain request records.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "kelvo/v1/admin.pb.h"
#include "kelvo/v1/api.pb.h"
#include "sim/server/compression.h"
#include "sim/server/connect.h"

namespace kelvo::sim {
namespace {

using namespace std::chrono_literals;
namespace v1 = kelvo::v1;

// A POST with no query, so path and target are equal. An empty body is a valid protobuf message
// with default values, which lets the tests below alter one thing at a time.
HttpRequest post(const std::string& path, std::string body, const std::string& type = "application/proto") {
  HttpRequest r;
  r.method = "POST";
  r.path = path;
  r.target = path;
  r.body = std::move(body);
  r.headers = {{"content-type", type}};
  return r;
}

// The error code of an answer in JSON, or "" when the object has no such member. A body that is
// not JSON makes parse throw, so this suits neither binary nor HTML answers.
std::string code(const HttpResponse& r) { return nlohmann::json::parse(r.body).value("code", ""); }

// A server with one working handler, GetBot, whose hooks read and write the members below. Tests
// steer it through fault and authenticated, and look at journal and seen_key to see what reached
// the hooks and the handler.
class ConnectTest : public ::testing::Test {
 protected:
  // The descriptor() call refers to the generated code of ListUsersRequest, so that code is linked
  // in and its descriptors are registered.
  ConnectTest() {
    (void)v1::ListUsersRequest::descriptor();
    server.handle(
        "kelvo.v1.KelvoService.GetBot", [this](const Call& c, const v1::GetBotRequest& q) -> Result<v1::GetBotResponse> {
          seen_key = c.idempotency_key;
          if (q.name() == "missing") return fail(Error::connect(Code::NotFound, "bot \"missing\" not found"));
          v1::GetBotResponse r;
          r.mutable_bot()->mutable_meta()->set_name(q.name());
          return r;
        });
  }

  // The hooks and the handler hold this and use these members. They are declared before server, so
  // they are constructed before it and destroyed after it.
  std::optional<Fault> fault;
  bool authenticated = true;
  std::vector<nlohmann::json> journal;
  std::string seen_key;
  ConnectServer server{{"kelvo.v1.KelvoService", "kelvo.v1.AdminService"},
                       ConnectHooks{
                           .authenticate = [this](const HttpRequest&, const google::protobuf::MethodDescriptor&)
                               -> Result<Caller> {
                             if (!authenticated) return fail(Error::connect(Code::Unauthenticated, "missing bearer token"));
                             return Caller{"u1", "dev@kelvo.local", false, {}};
                           },
                           .take_fault = [this](std::string_view) {
                             auto f = fault;
                             // A fault serves one call: it is handed out and cleared, so a test
                             // that wants another must set it again.
                             fault.reset();
                             return f;
                           },
                           .record = [this](nlohmann::json e) { journal.push_back(std::move(e)); },
                       }};
};

// Several codes share a status, such as 400 for invalid_argument, failed_precondition and
// out_of_range, so a client needs the code in the body to tell them apart.
TEST(ConnectStatus, EachCodeGetsTheProtocolsHttpStatus) {
  const std::pair<Code, int> table[] = {
      {Code::Canceled, 499},         {Code::Unknown, 500},          {Code::InvalidArgument, 400},
      {Code::DeadlineExceeded, 504}, {Code::NotFound, 404},         {Code::AlreadyExists, 409},
      {Code::PermissionDenied, 403}, {Code::ResourceExhausted, 429}, {Code::FailedPrecondition, 400},
      {Code::Aborted, 409},          {Code::OutOfRange, 400},       {Code::Unimplemented, 501},
      {Code::Internal, 500},         {Code::Unavailable, 503},      {Code::DataLoss, 500},
      {Code::Unauthenticated, 401},
  };
  for (auto [c, status] : table) {
    HttpResponse r = connectError(c, "m");
    EXPECT_EQ(r.status, status) << codeName(c);
    // Compared as text, which also fixes the order of the members and the absence of spaces.
    EXPECT_EQ(r.body, R"({"code":")" + codeName(c) + R"(","message":"m"})");
  }
  EXPECT_EQ(connectError(Code::NotFound, "").body, R"({"code":"not_found"})") << "no message, no member";
}

TEST_F(ConnectTest, BinaryAndJsonCallsReachTheHandler) {
  v1::GetBotRequest q;
  q.set_name("alpha");
  HttpRequest bin = post("/kelvo.v1.KelvoService/GetBot", q.SerializeAsString());
  bin.headers.emplace_back("idempotency-key", "k-1");
  HttpResponse r = server.serve(bin);
  ASSERT_EQ(r.status, 200) << r.body;
  v1::GetBotResponse out;
  ASSERT_TRUE(out.ParseFromString(r.body));
  EXPECT_EQ(out.bot().meta().name(), "alpha");
  EXPECT_EQ(seen_key, "k-1");

  // The charset parameter must not keep the type from being recognised as JSON, and the answer
  // comes back in the encoding of the request.
  r = server.serve(post("/kelvo.v1.KelvoService/GetBot", R"({"name":"beta"})", "application/json; charset=utf-8"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"bot":{"meta":{"name":"beta"}}})");

  // One entry per call, in call order. The binary request is journaled as readable JSON too, and
  // the procedure is written with a dot where the path has a slash.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["request"]["name"], "alpha");
  EXPECT_EQ(journal[0]["headers"]["idempotency-key"], "k-1");
  EXPECT_EQ(journal[0]["procedure"], "kelvo.v1.KelvoService.GetBot");
}

TEST_F(ConnectTest, BadRequestsGetProtocolErrors) {
  struct Case {
    const char* why;
    HttpRequest req;
    int status;
    std::string code;
  };
  HttpRequest get = post("/kelvo.v1.KelvoService/GetBot", "");
  get.method = "GET";
  HttpRequest big = post("/kelvo.v1.KelvoService/GetBot", "");
  // The flag alone decides; the body itself stays empty here.
  big.body_too_large = true;
  HttpRequest gzip = post("/kelvo.v1.KelvoService/GetBot", "");
  // A compressed request is refused as unimplemented, although answers may be compressed, as a
  // later test shows.
  gzip.headers.emplace_back("content-encoding", "gzip");
  HttpRequest bad_timeout = post("/kelvo.v1.KelvoService/GetBot", "");
  bad_timeout.headers.emplace_back("connect-timeout-ms", "12345678901");
  const Case cases[] = {
      {"malformed protobuf", post("/kelvo.v1.KelvoService/GetBot", "\xff\xff\xff"), 400, "invalid_argument"},
      {"malformed JSON", post("/kelvo.v1.KelvoService/GetBot", "{", "application/json"), 400, "invalid_argument"},
      {"unknown JSON field", post("/kelvo.v1.KelvoService/GetBot", R"({"nope":1})", "application/json"), 400,
       "invalid_argument"},
      {"wrong content type", post("/kelvo.v1.KelvoService/GetBot", "x", "text/plain"), 415, "invalid_argument"},
      {"unknown procedure", post("/kelvo.v1.KelvoService/Nope", ""), 501, "unimplemented"},
      {"no handler yet", post("/kelvo.v1.KelvoService/ListGitProxyCredentials", ""), 501, "unimplemented"},
      {"GET", get, 405, "unimplemented"},
      {"body over the limit", big, 429, "resource_exhausted"},
      {"compressed", gzip, 501, "unimplemented"},
      {"eleven-digit timeout", bad_timeout, 400, "invalid_argument"},
      {"handler error", post("/kelvo.v1.KelvoService/GetBot", R"({"name":"missing"})", "application/json"), 404,
       "not_found"},
  };
  // The cases run in turn against one server, so a refused request must not disturb those after
  // it.
  for (const auto& c : cases) {
    HttpResponse r = server.serve(c.req);
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.body;
    EXPECT_EQ(code(r), c.code) << c.why;
  }
}

TEST_F(ConnectTest, AuthenticationComesBeforeTheHandler) {
  // GetBot would answer this empty request with 200, so the 401 can come from nothing but the
  // authenticate hook.
  authenticated = false;
  HttpResponse r = server.serve(post("/kelvo.v1.KelvoService/GetBot", ""));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(code(r), "unauthenticated");
  // An unknown procedure is unimplemented whoever asks.
  EXPECT_EQ(server.serve(post("/kelvo.v1.KelvoService/Nope", "")).status, 501);
}

TEST_F(ConnectTest, DelayBeyondTheTimeoutAnswersDeadlineExceededAtTheDeadline) {
  // The wait is read from the response record: a delay of 2000 ms against a timeout of 250 ms is
  // cut to 250 ms and answered with 504, while 100 ms fits and leaves the normal answer.
  fault = Fault{.delay = 2000ms};
  HttpRequest req = post("/kelvo.v1.KelvoService/GetBot", "");
  req.headers.emplace_back("connect-timeout-ms", "250");
  HttpResponse r = server.serve(req);
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(code(r), "deadline_exceeded");
  EXPECT_EQ(r.delay, 250ms);

  // Set again because the first call used up its fault; the request with its 250 ms timeout is the
  // same.
  fault = Fault{.delay = 100ms};
  r = server.serve(req);
  EXPECT_EQ(r.status, 200) << "a delay within the deadline only slows the answer";
  EXPECT_EQ(r.delay, 100ms);
}

TEST_F(ConnectTest, FaultsReplaceTheAnswer) {
  fault = Fault{.code = Code::Unavailable, .message = "maintenance"};
  HttpResponse r = server.serve(post("/kelvo.v1.KelvoService/GetBot", ""));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"code":"unavailable","message":"maintenance"})");

  // A raw fault goes out with its own status and body instead of a Connect error, as a proxy in
  // front of the server might answer.
  fault = Fault{.raw = HttpResponse::html(502, "<html>bad gateway</html>")};
  r = server.serve(post("/kelvo.v1.KelvoService/GetBot", ""));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "<html>bad gateway</html>");

  // A dropped call has no answer to inspect, yet it still gets a journal entry that names the
  // fault.
  fault = Fault{.drop = true};
  EXPECT_TRUE(server.serve(post("/kelvo.v1.KelvoService/GetBot", "")).drop);
  EXPECT_EQ(journal.back()["fault"], "drop");
}

// Judges the shape of the path, not whether the service exists: "/other.pkg.Service/Do" passes
// although no such service is configured. The service part must carry a package, so
// "/KelvoService/ListBots" fails, and the dot in "version.json" does not help because it stands in
// the second part.
TEST(ConnectPaths, ProcedureShape) {
  EXPECT_TRUE(ConnectServer::looksLikeProcedure("/kelvo.v1.KelvoService/ListBots"));
  EXPECT_TRUE(ConnectServer::looksLikeProcedure("/other.pkg.Service/Do"));
  EXPECT_FALSE(ConnectServer::looksLikeProcedure("/_auth/hydra/oauth2/token"));
  EXPECT_FALSE(ConnectServer::looksLikeProcedure("/downloads/version.json"));
  EXPECT_FALSE(ConnectServer::looksLikeProcedure("/KelvoService/ListBots"));
}


// The first header of that name in any letter case, or "" when there is none, so a missing header
// and an empty one look alike. The sizes are compared first because std::equal reads as many
// characters from name as k has.
std::string headerOf(const HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return "";
}

// Unpacks in a single call, so the result has to fit the 1 MiB buffer; a larger one does not reach
// Z_STREAM_END and fails the expectation.
std::string gunzipped(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer down to the bytes written; otherwise the zero padding would spoil the
  // comparison with the plain body.
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// An entry that names gzip outweighs "*", so "*, gzip;q=0" refuses it. A weight of zero refuses in
// any spelling, "0.000" included, while 0.001 still accepts. Names match as whole tokens, so
// "gzipped" does not count.
TEST(Compression, WhichAcceptEncodingAcceptsGzip) {
  const std::pair<const char*, bool> table[] = {
      {"gzip", true},           {"GZip", true},        {"deflate, gzip;q=0.5", true}, {"x-gzip", true},
      {"*", true},              {"br;q=1, *", true},   {"", false},                   {"identity", false},
      {"gzip;q=0", false},      {"gzip; q=0.000", false}, {"*, gzip;q=0", false},     {"*;q=0", false},
      {"gzip;q=0.001", true},   {"gzipped", false},
  };
  for (auto [header, want] : table) EXPECT_EQ(acceptsGzip(header), want) << header;
}

TEST_F(ConnectTest, AnswersGoCompressedToClientsThatAskForIt) {
  // The handler uses the version field as the number of bots to return, which lets the test choose
  // the size of the answer.
  server.handle(
      "kelvo.v1.KelvoService.ListBots", [](const Call&, const v1::ListBotsRequest& q) -> Result<v1::ListBotsResponse> {
        v1::ListBotsResponse r;
        for (int i = 0; i < q.version(); ++i) r.add_bots()->mutable_meta()->set_name("bot-" + std::to_string(i));
        return r;
      });
  // A null acceptEncoding leaves the header out altogether, which is not the same request as an
  // empty header.
  auto list = [&](int bots, const char* acceptEncoding) {
    v1::ListBotsRequest q;
    q.set_version(bots);
    HttpRequest r = post("/kelvo.v1.KelvoService/ListBots", q.SerializeAsString());
    if (acceptEncoding) r.headers.emplace_back("accept-encoding", acceptEncoding);
    return server.serve(r);
  };
  // The same list without compression is the reference: the packed answer must be smaller than it
  // and unpack to exactly its bytes.
  const HttpResponse plain = list(200, nullptr);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(headerOf(plain, "content-encoding"), "");
  const HttpResponse packed = list(200, "gzip");
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(headerOf(packed, "content-encoding"), "gzip");
  EXPECT_EQ(headerOf(packed, "content-type"), "application/proto");
  EXPECT_LT(packed.body.size(), plain.body.size());
  EXPECT_EQ(gunzipped(packed.body), plain.body);
  // Small answers, and clients that refuse gzip, get the body as it is.
  EXPECT_EQ(headerOf(list(2, "gzip"), "content-encoding"), "");
  // Comparing the bodies shows more than a missing header would: the bytes themselves are left
  // unpacked.
  EXPECT_EQ(list(200, "gzip;q=0").body, plain.body);
  // The journal records the outcome, not the compressed bytes.
  EXPECT_EQ(journal.back()["status"], 200);
}

}  // namespace
}  // namespace kelvo::sim
