// The release-metadata check against a local HTTP server: what it reads,
// what it sends, and that every failure comes back as an error in bounded
// time.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "support/stub_http_server.h"
#include "version/remote_check.h"

namespace kelvo::version {
namespace {

using kelvo::testing::StubHttpServer;

Context check3s() { return Context::background().withTimeout(std::chrono::seconds(3)); }

TEST(CheckRemoteVersion, ReadsBothKeysWithoutCredentials) {
  StubHttpServer server({.body = R"({"version":"v2026.1010.0000","download_url":"https://dl.test/kelvo",)"
                                 R"("sha256":"ignored","size":12})"});
  // Trailing slashes of the base URL do not double the path separator.
  auto got = CheckRemoteVersion(check3s(), server.baseURL() + "//");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->version, "v2026.1010.0000");
  EXPECT_EQ(got->downloadURL, "https://dl.test/kelvo");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /downloads/version.json HTTP/1.1\r\n")) << requests[0];
  for (const char* header : {"authorization:", "idempotency-key:", "x-request-id:", "cookie:"}) {
    std::string lower = requests[0];
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find(header), std::string::npos) << header;
  }
}

TEST(CheckRemoteVersion, DecodesLikeEncodingJSON) {
  struct Case {
    const char* body;
    const char* version;  // nullptr: an error
    const char* url;
  } cases[] = {
      {R"({"version":"1.2"})", "1.2", ""},
      {R"({"VERSION":"1.2","Download_URL":"u"})", "1.2", "u"},  // keys match ignoring case
      {R"({"version":"a","Version":"b"})", "b", ""},            // the last match wins
      {R"({"version":null,"download_url":"u"})", "", "u"},      // null leaves the field alone
      {"null", "", ""},
      {R"({"version":"1.2"} trailing)", "1.2", ""},             // only the first value is read
      {R"({"version":1.2})", nullptr, nullptr},
      {R"(["1.2"])", nullptr, nullptr},
      {"<html>not json</html>", nullptr, nullptr},
      {R"({"version":"1.2")", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    StubHttpServer server({.body = c.body});
    auto got = CheckRemoteVersion(check3s(), server.baseURL());
    if (c.version == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.body;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().text();
    EXPECT_EQ(got->version, c.version) << c.body;
    EXPECT_EQ(got->downloadURL, c.url) << c.body;
  }
}

TEST(CheckRemoteVersion, NonOKStatus) {
  for (int status : {404, 500, 204}) {
    StubHttpServer server({.status = status, .body = R"({"version":"1.2"})"});
    auto got = CheckRemoteVersion(check3s(), server.baseURL());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "unexpected status code " + std::to_string(status));
  }
}

TEST(CheckRemoteVersion, UnreachableOrSilentServiceFails) {
  auto refused = CheckRemoteVersion(check3s(), "http://127.0.0.1:" + std::to_string(testing::closedLocalPort()));
  EXPECT_FALSE(refused.has_value());

  StubHttpServer silent({.hang = true});
  // Without a deadline of its own the request still ends: the check's own
  // limit covers it.
  auto own = CheckRemoteVersion(Context::background(), silent.baseURL());
  ASSERT_FALSE(own.has_value());
  // A shorter caller deadline wins and is reported as such.
  auto caller = CheckRemoteVersion(Context::background().withTimeout(std::chrono::milliseconds(200)), silent.baseURL());
  ASSERT_FALSE(caller.has_value());
  EXPECT_NE(caller.error().text().find("context deadline exceeded"), std::string::npos) << caller.error().text();
}

TEST(CheckRemoteVersion, CanceledContext) {
  StubHttpServer server({.body = R"({"version":"1.2"})"});
  auto ctx = Context::background().withCancel();
  ctx.cancel();
  auto got = CheckRemoteVersion(ctx, server.baseURL());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), Code::Canceled);
  EXPECT_TRUE(server.requests().empty());
}

TEST(CheckRemoteVersion, OnlyHTTPSchemes) {
  auto got = CheckRemoteVersion(check3s(), "file:///etc");
  EXPECT_FALSE(got.has_value());
}

}  // namespace
}  // namespace kelvo::version
