#pragma once
// The common ground of the end-to-end suites that run kelvo against
// kelvo-sim: one simulator and one user's temporary HOME per test, with the
// configuration file named by KELVO_CONFIG inside that HOME so no run reads
// or writes the real one, and the simulator's address and a token handed
// over as a user would (KELVO_BASE_URL, KELVO_TOKEN).

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sim_process.h"

namespace kelvo::testing {

class KelvoSimTest : public ::testing::Test {
 protected:
  // `simArgs` are added to kelvo-sim's command line (--provision-time ...).
  explicit KelvoSimTest(std::vector<std::string> simArgs = {});

  // HOME and KELVO_CONFIG: where every run starts from.
  std::map<std::string, std::string> homeEnv() const;
  // homeEnv() with the simulator's address and `token`, and bot waits that
  // poll every 50 ms.
  std::map<std::string, std::string> simEnv(const std::string& token) const;
  // The kelvo binary with `args` in `env`, `input` on standard input.
  ProcResult runKelvo(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                      const std::string& input = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // kelvo against the simulator as the owner of `token`.
  ProcResult kelvoAs(const std::string& token, std::vector<std::string> args, const std::string& input = "") const;
  // The same, left running in the background.
  std::unique_ptr<LiveProcess> startKelvoAs(const std::string& token, std::vector<std::string> args) const;

  std::string configPath() const { return home_.str("config.yaml"); }
  // A configuration file with one context, the current one, named `name`,
  // at the simulator's address, its user's entry `userLines` ("  user:\n
  // token: ...\n").
  std::string contextFile(const std::string& name, const std::string& userLines) const;
  // A sign-in as `auth login` saves one: a fresh token pair from the
  // simulator, and the user's entry holding it with the expiry given.
  struct SignIn {
    std::string access, refresh, userLines;
  };
  SignIn issueSignIn(const kelvo::Time& expiry) const;
  // The simulator's journal entries of one path, and the request messages
  // of one procedure (see sim_journal.h).
  std::vector<nlohmann::json> journal(const std::string& path) const;
  std::vector<nlohmann::json> requests(const std::string& procedure) const;
  // Returns once the simulator has received `count` requests of `procedure`
  // (checked every few milliseconds, for at most 30 seconds), so a test
  // acts on a command's progress instead of sleeping through it.
  void awaitRequests(const std::string& procedure, size_t count) const;
  // Plans a fault of the simulator (its body as the control API takes it:
  // a procedure or a path, and what goes wrong).
  void planFault(const nlohmann::json& fault) const;
  // The next `count` calls of `procedure` fail with `code` and `message`.
  void fault(const std::string& procedure, const std::string& code, const std::string& message, int count = 1) const;
  // Moves the simulator's clock on: installs, deletions and token lifetimes
  // follow at once.
  void advanceClock(std::chrono::milliseconds by) const;

  SimProcess sim_;
  TempDir home_;
};

// A command that failed as the entry point reports it: status 1, nothing on
// standard output, `err` on standard error.
void expectFailure(const ProcResult& r, const std::string& err);

// The default user's identity as `auth whoami` prints it (the WhoAmIResponse
// as indented JSON) at the end of `printed`; a login prints its own lines
// before it.
void expectIdentity(const std::string& printed);

}  // namespace kelvo::testing
