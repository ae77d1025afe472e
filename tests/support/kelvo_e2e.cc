/*
 * Runs the kelvo binary against a simulator owned by the fixture and steers that simulator through
 * its control requests. Runs made as a token's owner share one path: simEnv builds on homeEnv, and
 * the binary is put in front of the arguments before the process starts. Tests plan faults or move
 * the clock between runs, then read the journal to see what arrived. The free functions at the end
 * check what a finished run printed.
 */
#include "support/kelvo_e2e.h"

#include <thread>
#include <utility>

#include "support/sim_journal.h"

namespace kelvo::testing {

KelvoSimTest::KelvoSimTest(std::vector<std::string> simArgs) : sim_(std::move(simArgs)) {}

std::map<std::string, std::string> KelvoSimTest::homeEnv() const {
  return {{"HOME", home_.str()}, {"KELVO_CONFIG", configPath()}};
}

std::map<std::string, std::string> KelvoSimTest::simEnv(const std::string& token) const {
  auto env = homeEnv();
  env["KELVO_BASE_URL"] = sim_.baseUrl();
  env["KELVO_TOKEN"] = token;
  // The waits poll kelvo-sim, whose clock the tests move: a query every
  // 2 seconds of real time would only slow them down.
  env["KELVO_BOT_POLL_INTERVAL"] = "50ms";
  return env;
}

// `env` is passed on as given, so a caller that builds its own should start from homeEnv() or
// simEnv() to keep the temporary HOME.
ProcResult KelvoSimTest::runKelvo(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                                  const std::string& input, std::chrono::milliseconds timeout) const {
  args.insert(args.begin(), kelvoBin());
  return runProcess({.argv = std::move(args), .env = env, .input = input, .timeout = timeout});
}

ProcResult KelvoSimTest::kelvoAs(const std::string& token, std::vector<std::string> args,
                                 const std::string& input) const {
  return runKelvo(std::move(args), simEnv(token), input);
}

std::unique_ptr<LiveProcess> KelvoSimTest::startKelvoAs(const std::string& token,
                                                      std::vector<std::string> args) const {
  args.insert(args.begin(), kelvoBin());
  return std::make_unique<LiveProcess>(args, simEnv(token));
}

// `userLines` is appended unchanged as the last part of the YAML, so it must bring its own
// indentation and final newline.
std::string KelvoSimTest::contextFile(const std::string& name, const std::string& userLines) const {
  return "apiVersion: v1\nkind: Config\ncurrent-context: " + name + "\nclusters:\n- name: " + name +
         "\n  cluster:\n    server: " + sim_.baseUrl() + "\ncontexts:\n- name: " + name + "\n  context:\n    cluster: " +
         name + "\n    user: " + name + "\nusers:\n- name: " + name + "\n" + userLines;
}

KelvoSimTest::SignIn KelvoSimTest::issueSignIn(const kelvo::Time& expiry) const {
  nlohmann::json issued = nlohmann::json::parse(sim_.control("POST", "tokens/issue", "{}").body);
  // userLines is filled in afterwards because it is built from the two tokens just stored.
  SignIn in{.access = issued["access_token"], .refresh = issued["refresh_token"], .userLines = ""};
  in.userLines = "  user:\n    token: " + in.access + "\n    refresh-token: " + in.refresh +
                 "\n    expiry: " + expiry.formatRFC3339Nano() + "\n";
  return in;
}

std::vector<nlohmann::json> KelvoSimTest::journal(const std::string& path) const {
  return journalEntries(sim_, path);
}

std::vector<nlohmann::json> KelvoSimTest::requests(const std::string& procedure) const {
  return procedureRequests(sim_, procedure);
}

// `count` is a minimum over the whole journal, not the number of new requests: to wait for one
// more after two, pass 3. The deadline uses real time, so moving the simulator's clock does not
// affect it.
void KelvoSimTest::awaitRequests(const std::string& procedure, size_t count) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (requests(procedure).size() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << count << " " << procedure << " requests";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void KelvoSimTest::planFault(const nlohmann::json& fault) const {
  ASSERT_EQ(sim_.control("POST", "faults", fault.dump()).status, 200) << fault.dump();
}

void KelvoSimTest::fault(const std::string& procedure, const std::string& code, const std::string& message,
                         int count) const {
  planFault({{"procedure", procedure}, {"error", {{"code", code}, {"message", message}}}, {"count", count}});
}

// Any coarser duration converts implicitly: std::chrono::seconds(300) is sent as {"ms":300000}.
void KelvoSimTest::advanceClock(std::chrono::milliseconds by) const {
  ASSERT_EQ(sim_.control("POST", "clock/advance", nlohmann::json{{"ms", by.count()}}.dump()).status, 200);
}

// Standard error is compared whole, so `err` must include the final newline.
void expectFailure(const ProcResult& r, const std::string& err) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

void expectIdentity(const std::string& printed) {
  // Finds where the JSON begins, whatever was printed before it. Parsing then runs to the end of
  // the text, so anything after the object would fail.
  auto at = printed.find("{\n  \"sub\": \"");
  ASSERT_NE(at, std::string::npos) << printed;
  ASSERT_TRUE(printed.ends_with("}\n")) << printed;
  nlohmann::json id = nlohmann::json::parse(printed.substr(at));
  EXPECT_EQ(id["email"], "dev@kelvo.local");
  EXPECT_FALSE(id["sub"].get<std::string>().empty());
}

}  // namespace kelvo::testing
