// kelvo-sim must speak the Connect protocol to clients we did not write, not
// only to our own: these tests drive it with buf curl (the npm package
// @bufbuild/buf, installed under tests/interop by scripts/test), which encodes
// requests from the .proto sources and decodes the binary answers itself.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/sim_process.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

std::string sourceDir() {
  const char* dir = std::getenv("KELVO_SOURCE_DIR");
  return dir != nullptr ? dir : "";
}

// BUF_BIN wins; otherwise the copy that `npm ci --prefix tests/interop` puts
// in the source tree.
std::string bufBin() {
  if (const char* bin = std::getenv("BUF_BIN"); bin != nullptr && *bin != '\0') return bin;
  fs::path bin = fs::path(sourceDir()) / "tests/interop/node_modules/.bin/buf";
  return fs::exists(bin) ? bin.string() : "";
}

class ConnectInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    buf_ = bufBin();
    if (buf_.empty()) GTEST_SKIP() << "buf is not installed: run npm ci --prefix tests/interop";
  }

  // One call through buf curl with the binary protobuf codec. The schema is
  // compiled from the project's own proto directory.
  ProcResult call(const std::string& procedure, const std::string& json, const std::string& token) {
    std::vector<std::string> argv = {buf_, "curl", "--protocol", "connect", "--schema", sourceDir() + "/proto"};
    if (!token.empty()) {
      argv.insert(argv.end(), {"--header", "Authorization: Bearer " + token});
    }
    argv.insert(argv.end(), {"--data", json, sim_.baseUrl() + "/" + procedure});
    return runProcess({.argv = argv,
                       .env = {{"HOME", home_.str()}, {"BUF_CACHE_DIR", home_.str("cache")}},
                       .timeout = std::chrono::seconds(120)});
  }

  // buf curl prints a Connect error as JSON with a "code" member, on
  // standard error, and exits non-zero.
  static std::string errorCode(const ProcResult& r) {
    auto body = nlohmann::json::parse(r.err.substr(r.err.find('{')), nullptr, false);
    return body.is_object() ? body.value("code", "") : "";
  }

  std::string buf_;
  TempDir home_;
  SimProcess sim_{{"--provision-time", "0s"}};
};

TEST_F(ConnectInterop, UnaryCallsRoundTripThroughTheBinaryCodec) {
  const std::string token = sim_.issueToken("dev@kelvo.local");

  ProcResult who = call("kelvo.v1.KelvoService/WhoAmI", "{}", token);
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(nlohmann::json::parse(who.out).value("email", ""), "dev@kelvo.local");

  ProcResult created = call("kelvo.v1.KelvoService/CreateBot", R"({"name": "Interop Bot", "chart": "openclaw"})", token);
  ASSERT_EQ(created.status, 0) << created.err;

  ProcResult got = call("kelvo.v1.KelvoService/GetBot", R"({"name": "interop-bot"})", token);
  ASSERT_EQ(got.status, 0) << got.err;
  auto bot = nlohmann::json::parse(got.out).at("bot");
  EXPECT_EQ(bot.at("meta").value("displayName", ""), "Interop Bot");
  EXPECT_EQ(bot.value("chartName", ""), "openclaw");

  ProcResult users = call("kelvo.v1.AdminService/ListUsers", "{}", sim_.issueToken("admin@kelvo.local"));
  ASSERT_EQ(users.status, 0) << users.err;
  EXPECT_FALSE(nlohmann::json::parse(users.out).value("users", nlohmann::json::array()).empty());
}

TEST_F(ConnectInterop, ErrorsArriveAsConnectErrors) {
  const std::string token = sim_.issueToken("dev@kelvo.local");
  struct Case {
    std::string procedure;
    std::string json;
    std::string token;
    std::string code;
  } cases[] = {
      {"kelvo.v1.KelvoService/ListBots", "{}", "", "unauthenticated"},
      {"kelvo.v1.AdminService/ListUsers", "{}", token, "permission_denied"},
      {"kelvo.v1.KelvoService/GetBot", R"({"name": "missing"})", token, "not_found"},
      {"kelvo.v1.KelvoService/ListBots", R"({"version": 7})", token, "invalid_argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure + " " + c.json);
    ProcResult r = call(c.procedure, c.json, c.token);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(errorCode(r), c.code) << r.err;
  }
}

}  // namespace
}  // namespace kelvo::testing
