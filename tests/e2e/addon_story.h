#pragma once
// The ground of the addon administration stories: kelvo-sim with addons that
// are Running at once, a signed-in user, and a record of everything kelvo
// printed, so a story can end by proving that no secret it handed over was
// ever shown, logged, journalled, saved, written to a file or seen in the
// process list while a command that carried one ran.

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"
#include "support/process.h"
#include "support/process_scan.h"

namespace kelvo::testing {

class AddonStory : public KelvoSimTest {
 protected:
  AddonStory() : KelvoSimTest({"--provision-time", "0s"}) {}

  // A command that is handed a secret or may hand one back (any command of
  // the credential, secret and token trees, or one given standard input)
  // runs while the process list is read.
  ProcResult run(std::vector<std::string> args, const std::string& input = "") {
    auto env = simEnv(token_);
    env["TMPDIR"] = home_.str("tmp");
    std::filesystem::create_directories(home_.path() / "tmp");
    bool carries = !input.empty();
    for (const auto& a : args) carries = carries || a == "credential" || a == "secret" || a == "token";
    auto go = [&] { return runKelvo(args, env, input); };
    ProcResult r = carries ? scan_.during(go) : go();
    printed_.push_back(r.out);
    printed_.push_back(r.err);
    return r;
  }

  // A command that must succeed, and its JSON output.
  nlohmann::json ok(std::vector<std::string> args, const std::string& input = "") {
    std::string line;
    for (const auto& a : args) line += a + " ";
    ProcResult r = run(std::move(args), input);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    if (r.status != 0) return nullptr;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  // A command that must fail; its error line.
  std::string refused(std::vector<std::string> args, const std::string& input = "") {
    ProcResult r = run(std::move(args), input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    return r.err;
  }

  std::string createAddon(const std::string& source) {
    return ok({"addon", "create", source})["addon"]["meta"]["name"];
  }

  void createBot(const std::string& name) { ok({"bot", "create", "--name", name}); }

  std::string secretFile(const std::string& name, const std::string& content, mode_t mode = 0600) {
    std::string path = home_.str(name);
    ownFiles_.insert(path);
    writeFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // None of `secrets` in anything kelvo printed, in the configuration file,
  // in kelvo-sim's journal, in any file kelvo wrote in HOME or TMPDIR, or in
  // the process list. `shownOnce` are values the service hands back to be
  // printed once (and the user's token): only printing them is allowed.
  void expectNeverShown(const std::vector<std::string>& secrets, std::vector<std::string> shownOnce = {}) {
    std::string config = std::filesystem::exists(configPath()) ? readFile(configPath()) : "";
    std::string journal = sim_.control("GET", "journal").body;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
      if (entry.is_regular_file() && !ownFiles_.contains(entry.path().string()) && entry.path() != configPath())
        written.push_back(readFile(entry.path()));
    for (const std::string& s : secrets) {
      for (const std::string& p : printed_) EXPECT_EQ(p.find(s), std::string::npos) << s << " printed:\n" << p;
      EXPECT_EQ(config.find(s), std::string::npos) << s << " saved";
      EXPECT_EQ(journal.find(s), std::string::npos) << s << " journalled";
    }
    // Written down or passed on, none of them may be.
    shownOnce.push_back(token_);
    shownOnce.insert(shownOnce.end(), secrets.begin(), secrets.end());
    for (const std::string& s : shownOnce) {
      for (const std::string& w : written) EXPECT_EQ(w.find(s), std::string::npos) << s << " in a file:\n" << w;
      for (const auto& [line, readings] : scan_.seen())
        EXPECT_EQ(line.find(s), std::string::npos) << s << " in the process list: " << line;
    }
    EXPECT_GT(scan_.sightings(kelvoBin(), "addon"), 0) << "no command was seen running";
  }

  std::string token_ = sim_.issueToken();
  std::vector<std::string> printed_;
  std::set<std::string> ownFiles_;  // the secret files the story wrote itself
  ProcessScan scan_;
};

}  // namespace kelvo::testing
