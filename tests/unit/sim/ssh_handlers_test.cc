// The SSH jump host procedures as a client calls them: what goes into the
// mutation metadata, and the codes a refusal travels with.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/app.h"

namespace kelvo::sim {
namespace {

using nlohmann::json;

const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJDpm+/Xfl/v/ngniJq1F7SDo7vDIXTnOkxI3/5mH5GO dev@laptop";

class SshHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimOptions o;
    o.provision_time = std::chrono::milliseconds(0);
    auto s = Simulator::create(o);
    ASSERT_TRUE(s) << s.error().text();
    sim = std::move(*s);
    HttpResponse t = send("/_sim/tokens/issue", "{}", {});
    token = json::parse(t.body)["access_token"];
  }
  HttpResponse send(const std::string& path, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest r;
    r.method = "POST";
    r.target = r.path = path;
    r.body = body;
    r.headers = std::move(headers);
    r.headers.emplace_back("host", "127.0.0.1:8470");
    r.from_loopback = true;
    return sim->handle(r);
  }
  // The answer's status and JSON body.
  std::pair<int, json> call(const std::string& procedure, const json& body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    headers.emplace_back("authorization", "Bearer " + token);
    HttpResponse r = send("/kelvo.v1.KelvoService/" + procedure, body.dump(), std::move(headers));
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  std::string addon(const char* source) {
    auto [status, body] = call("CreateAddon", {{"sourceRef", source}});
    EXPECT_EQ(status, 200) << body;
    return body["addon"]["meta"]["name"];
  }

  std::unique_ptr<Simulator> sim;
  std::string token;
};

TEST_F(SshHandlersTest, KeysAssignmentsAndGuidanceOverConnect) {
  const std::string jump = addon("ssh-jumphost"), git = addon("git-proxy");
  ASSERT_EQ(call("CreateBot", {{"name", "demo"}}).first, 200);

  auto [created, c] = call("CreateSSHKey", {{"addonName", jump}, {"key", {{"name", "laptop"}, {"publicKey", kKey}}}},
                           {{"idempotency-key", "idem-1"}, {"x-request-id", "req-1"}});
  ASSERT_EQ(created, 200) << c;
  EXPECT_EQ(c["key"]["fingerprint"], "SHA256:/720cQS9FnR+a13P5RrDaOPvM5GcviaRRUAEdx60SXY");
  EXPECT_EQ(c["mutation"], json({{"idempotencyKey", "idem-1"}, {"requestId", "req-1"}, {"configVersion", "2"}}))
      << "headers stand in for the request's empty fields";
  const std::string id = c["key"]["id"];

  auto [stale, s] = call("UpdateSSHKey", {{"addonName", jump}, {"key", {{"id", id}, {"version", "5"}, {"name", "x"}, {"publicKey", kKey}}}});
  EXPECT_EQ(stale, 409);
  EXPECT_EQ(s["code"], "aborted");

  auto [assigned, a] = call("AssignSSHBot", {{"addonName", jump}, {"botId", "demo"}});
  ASSERT_EQ(assigned, 200) << a;
  EXPECT_EQ(a["mutation"]["configVersion"], "2") << "an assignment is not a key change";
  auto [listed, l] = call("ListSSHReachableBots", {{"addonName", jump}});
  ASSERT_EQ(listed, 200) << l;
  EXPECT_EQ(l["bots"], json::parse(R"([{"botId":"demo","displayName":"demo","phase":"Running",
                                        "target":"demo.demo.svc.cluster.local"}])"));
  auto [guided, g] = call("GetSSHConnectionGuide", {{"addonName", jump}, {"botId", "demo"}});
  ASSERT_EQ(guided, 200) << g;
  EXPECT_EQ(g["status"], "Ready");

  auto [removed, r] = call("DeleteSSHKey", {{"addonName", jump}, {"keyId", id}, {"version", "1"}});
  ASSERT_EQ(removed, 200) << r;
  EXPECT_EQ(r["mutation"]["configVersion"], "3");

  struct Case {
    std::string why, procedure;
    json body;
    int status;
    std::string code;
  } refusals[] = {
      {"another kind of addon", "ListSSHKeys", {{"addonName", git}}, 400, "failed_precondition"},
      {"no such addon", "ListSSHKeys", {{"addonName", "nowhere"}}, 404, "not_found"},
      {"a private key", "CreateSSHKey",
       {{"addonName", jump}, {"key", {{"name", "oops"}, {"publicKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA"}}}},
       400, "invalid_argument"},
  };
  for (const auto& x : refusals) {
    auto [status, body] = call(x.procedure, x.body);
    EXPECT_EQ(status, x.status) << x.why;
    EXPECT_EQ(body["code"], x.code) << x.why;
  }
  HttpRequest journal;
  journal.method = "GET";
  journal.target = journal.path = "/_sim/journal";
  journal.from_loopback = true;
  EXPECT_EQ(sim->handle(journal).body.find("b3BlbnNzaC1rZXktdjEAAAAA"), std::string::npos)
      << "a refused private key never reaches the journal";
}

}  // namespace
}  // namespace kelvo::sim
