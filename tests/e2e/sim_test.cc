// kelvo-sim as a process, reached over HTTP the way the client reaches it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kelvo/v1/api.pb.h"
#include "support/process.h"
#include "support/sim_process.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
namespace v1 = kelvo::v1;

// Each test runs its own simulator process and checks the HTTP answers it gives. Service calls
// carry protobuf bodies, and authed() puts the bearer token beside the content type, so a call
// sent with kProto alone is one without credentials. Tokens come from issueToken(), except in the
// test that earns one through the device grant. Faults, approvals and the journal go through
// control(), apart from the service paths. Several tests depend on the order of their steps,
// because an approval, an injected fault or a stop changes what the next request gets.
const std::vector<std::pair<std::string, std::string>> kProto = {{"Content-Type", "application/proto"}};

// The list is taken by value, so adding the token leaves kProto and the caller's list untouched. A
// list passed in replaces the protobuf content type instead of joining it, which is how the wrong
// content type case is built.
std::vector<std::pair<std::string, std::string>> authed(const std::string& token,
                                                        std::vector<std::pair<std::string, std::string>> h = kProto) {
  h.emplace_back("Authorization", "Bearer " + token);
  return h;
}

TEST(SimE2E, ServesOnAFreePortAndStopsGracefully) {
  SimProcess sim;
  EXPECT_TRUE(sim.baseUrl().starts_with("http://127.0.0.1:")) << sim.baseUrl();
  EXPECT_GT(sim.port(), 0);
  EXPECT_EQ(sim.request("GET", "/nowhere").status, 404);
  // The output is searched only after stop() returns, since the line looked for is about the
  // simulator having stopped.
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_NE(sim.output().find("kelvo-sim stopped"), std::string::npos) << sim.output();
}

// Whether the process ended (and waits to be reaped) within 10 seconds.
bool awaitExited(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // In this file the command name stands in parentheses and may itself hold spaces or a closing
    // parenthesis, so the last one is searched for. The state letter is two characters on: in "123
    // (kelvo-sim) Z 1" the parenthesis is at index 14 and the Z at 16.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    // Z lasts only until the parent reaps the process, so this must run before anything waits for
    // the pid.
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A terminal session's folder lives in a private folder of the simulator's
// own under TMPDIR, which is gone once the simulator stops, by either signal.
TEST(SimE2E, TerminalSandboxesAreRemovedWhenTheSimulatorStops) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    // Declared before the simulator, so these folders are destroyed after it. The client's home is
    // a separate folder, which keeps its files out of the count of what the simulator made in tmp.
    TempDir tmp, home;
    SimProcess sim({}, 15s, {{"TMPDIR", tmp.str()}});
    const std::map<std::string, std::string> env = {{"HOME", home.str()},
                                                    {"KELVO_CONFIG", home.str("config.yaml")},
                                                    {"KELVO_BASE_URL", sim.baseUrl()},
                                                    {"KELVO_TOKEN", sim.issueToken()}};
    auto kelvo = [&](std::vector<std::string> args) {
      args.insert(args.begin(), kelvoBin());
      return runProcess({.argv = args, .env = env, .timeout = 30s});
    };
    ASSERT_EQ(kelvo({"bot", "create", "--name", "b1"}).status, 0);
    // The nested folder and the file make the later cleanup remove a tree that is not empty. The
    // && chain lets pwd print only if both were written.
    auto shell = kelvo({"bot", "shell", "b1", "--command", "mkdir -p kept/deeper && echo note > kept/note && pwd"});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_TRUE(shell.out.starts_with(tmp.str() + "/kelvo-sim-")) << shell.out;

    // The one-shot session is over by now, yet its root must still be there: it belongs to the
    // simulator's lifetime, not the session's.
    std::vector<std::filesystem::path> roots(std::filesystem::directory_iterator(tmp.path()), {});
    ASSERT_EQ(roots.size(), 1u);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder would fail the check below.
    ASSERT_EQ(lstat(roots[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // stop() sends SIGTERM; SIGINT is sent here, and stop() only reaps the
    // process once it has ended (a second signal would end it at once).
    if (sig == SIGINT) {
      ASSERT_EQ(kill(sim.pid(), SIGINT), 0);
      ASSERT_TRUE(awaitExited(sim.pid()));
    }
    EXPECT_EQ(sim.stop(), 0) << sim.output();
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << roots[0];
  }
}

TEST(SimE2E, WhoAmIWithATokenFromTheDeviceGrant) {
  SimProcess sim({"--device-interval", "1"});
  // Without a token the call is refused, and the refusal is JSON although the request was declared
  // as protobuf.
  HttpReply unauth = sim.request("POST", "/kelvo.v1.KelvoService/WhoAmI", "", kProto);
  EXPECT_EQ(unauth.status, 401);
  EXPECT_EQ(unauth.body, R"({"code":"unauthenticated","message":"missing bearer token"})");

  const std::vector<std::pair<std::string, std::string>> form = {
      {"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(sim.request("POST", "/_auth/hydra/oauth2/fallbacks/device/code", "client_id=kelvo-cli", form).status,
            404);
  HttpReply start = sim.request("POST", "/_auth/hydra/oauth2/device/auth",
                                "client_id=kelvo-cli&scope=openid+profile+email+offline_access+purchase_limits", form);
  ASSERT_EQ(start.status, 200) << start.body;
  std::string device_code = jsonString(start.body, "device_code");
  std::string user_code = jsonString(start.body, "user_code");
  EXPECT_EQ(jsonString(start.body, "verification_uri"), sim.baseUrl() + "/_auth/hydra/oauth2/device/verify");

  // The same body is polled before and after the approval, so only the approval can explain the
  // change from 400 to 200. Each %3A is an encoded colon in the grant type's URN.
  std::string poll = "client_id=kelvo-cli&device_code=" + device_code +
                     "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";
  HttpReply pending = sim.request("POST", "/_auth/hydra/oauth2/token", poll, form);
  EXPECT_EQ(pending.status, 400);
  EXPECT_EQ(jsonString(pending.body, "error"), "authorization_pending");

  // The approval names the user code, while polling uses the device code; both came from the one
  // start reply, which ties them together.
  HttpReply approved = sim.control("POST", "device/approve", R"({"user_code":")" + user_code + "\"}");
  ASSERT_EQ(approved.status, 200) << approved.body;
  HttpReply granted = sim.request("POST", "/_auth/hydra/oauth2/token", poll, form);
  ASSERT_EQ(granted.status, 200) << granted.body;
  std::string token = jsonString(granted.body, "access_token");
  ASSERT_FALSE(token.empty());

  v1::WhoAmIRequest req;
  req.set_version(1);
  HttpReply who = sim.request("POST", "/kelvo.v1.KelvoService/WhoAmI", req.SerializeAsString(), authed(token));
  ASSERT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(who.headers["content-type"], "application/proto");
  v1::WhoAmIResponse resp;
  ASSERT_TRUE(resp.ParseFromString(who.body));
  EXPECT_EQ(resp.email(), "dev@kelvo.local");
  EXPECT_FALSE(resp.is_admin());
}

TEST(SimE2E, BadInputGetsErrorAnswersAndTheServerCarriesOn) {
  // The limit is set low so that the 10000-byte body below passes it: 10000 is more than 4096.
  SimProcess sim({"--body-limit", "4096"});
  std::string token = sim.issueToken();
  struct Case {
    const char* why;
    std::string path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string code;
  };
  // Apart from the forged token, the cases carry a valid one, so each refusal is about the fault
  // named and not about signing in. That is why the admin call expects 403 and the forged token
  // 401.
  const Case cases[] = {
      {"malformed protobuf", "/kelvo.v1.KelvoService/ListBots", "\x0a\xff\xff\xff", authed(token), 400,
       "invalid_argument"},
      {"unknown procedure", "/kelvo.v1.KelvoService/LaunchRocket", "", authed(token), 501, "unimplemented"},
      {"wrong content type", "/kelvo.v1.KelvoService/ListBots", "x", authed(token, {{"Content-Type", "text/plain"}}),
       415, "invalid_argument"},
      {"body over the limit", "/kelvo.v1.KelvoService/ListBots", std::string(10000, 'x'), authed(token), 429,
       "resource_exhausted"},
      {"forged token", "/kelvo.v1.KelvoService/ListBots", "", authed("kat_forged"), 401, "unauthenticated"},
      {"regular user on the admin service", "/kelvo.v1.AdminService/ListUsers", "", authed(token), 403,
       "permission_denied"},
  };
  // One server takes all the cases in turn, so a crash in one would show in those after it. EXPECT
  // keeps the loop going, and the label tells which case failed.
  for (const auto& c : cases) {
    HttpReply r = sim.request("POST", c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.body;
    EXPECT_EQ(jsonString(r.body, "code"), c.code) << c.why;
  }
  // The spaces in the method break the request line itself, so this fails as HTTP before any
  // procedure is looked up.
  HttpReply garbage = sim.request("NOT A METHOD", "/", "");
  EXPECT_EQ(garbage.status, 400);
  HttpReply bad_control = sim.control("POST", "faults", "{oops");
  EXPECT_EQ(bad_control.status, 400);
  EXPECT_EQ(jsonString(bad_control.body, "error"), "the body is not valid JSON");

  // An empty body is a valid protobuf message with default fields, so this call succeeds with the
  // same token and procedure that failed above with bad bodies.
  HttpReply ok = sim.request("POST", "/kelvo.v1.KelvoService/ListBots", "", authed(token));
  EXPECT_EQ(ok.status, 200) << "still serving after all that";
}

TEST(SimE2E, InjectedFaultsAndTheCallersDeadline) {
  SimProcess sim;
  std::string token = sim.issueToken();
  // Ten minutes of delay: an answer that waited for it would come long after
  // this request gives up (status 0), so any answer came at the deadline.
  ASSERT_EQ(sim.control("POST", "faults", R"({"procedure":"ListBots","delay_ms":600000})").status, 200);
  auto headers = authed(token);
  headers.emplace_back("Connect-Timeout-Ms", "300");
  // The three times are far apart: the caller's deadline of 300 ms, the client's own limit of 30 s
  // and the delay of 600 s. A 504 can then only come from the deadline.
  HttpReply late = sim.request("POST", "/kelvo.v1.KelvoService/ListBots", "", headers, 30s);
  EXPECT_EQ(late.status, 504);
  EXPECT_EQ(jsonString(late.body, "code"), "deadline_exceeded");

  // A fault may name its procedure with the service in front, as here, or without it, as above.
  ASSERT_EQ(sim.control("POST", "faults", R"({"procedure":"KelvoService/ListBots","drop":true})").status, 200);
  EXPECT_EQ(sim.request("POST", "/kelvo.v1.KelvoService/ListBots", "", authed(token)).status, 0);
  ASSERT_EQ(sim.control("POST", "faults",
                        R"({"procedure":"ListBots","count":2,"error":{"code":"unavailable","message":"down"}})")
                .status,
            200);
  // The count of 2 is used up by these two calls, and the third, after the loop, gets through.
  for (int i = 0; i < 2; ++i) {
    HttpReply r = sim.request("POST", "/kelvo.v1.KelvoService/ListBots", "", authed(token));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"code":"unavailable","message":"down"})");
  }
  EXPECT_EQ(sim.request("POST", "/kelvo.v1.KelvoService/ListBots", "", authed(token)).status, 200);

  HttpReply journal = sim.control("GET", "journal");
  // Status 0 alone could also mean that the client gave up waiting; the journal shows that the
  // drop was applied.
  EXPECT_NE(journal.body.find("\"fault\":\"drop\""), std::string::npos);
  EXPECT_NE(journal.body.find("\"connect-timeout-ms\":\"300\""), std::string::npos);
}

TEST(SimE2E, StateFileCarriesBotsAndTokensAcrossARestart) {
  TempDir dir;
  std::string state = dir.str("state.json");
  std::string token;
  {
    SimProcess sim({"--state", state, "--provision-time", "0s"});
    token = sim.issueToken();
    v1::CreateBotRequest req;
    req.set_version(1);
    req.set_name("keeper");
    HttpReply r = sim.request("POST", "/kelvo.v1.KelvoService/CreateBot", req.SerializeAsString(), authed(token));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(sim.stop(), 0);
  }
  SimProcess again({"--state", state});
  HttpReply r = again.request("POST", "/kelvo.v1.KelvoService/ListBots", "", authed(token));
  ASSERT_EQ(r.status, 200) << r.body;
  v1::ListBotsResponse bots;
  ASSERT_TRUE(bots.ParseFromString(r.body));
  ASSERT_EQ(bots.bots_size(), 1);
  EXPECT_EQ(bots.bots(0).meta().name(), "keeper");
  EXPECT_EQ(bots.bots(0).phase(), "Running");
}

}  // namespace
}  // namespace kelvo::testing
