#pragma once
// The ground of the addon administration stories: kelvo-sim with addons that
// are Running at once, a signed-in user, and a record of everything kelvo
// printed, so a story can end by proving that no secret it handed over was
// ever shown, logged, journalled or saved.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"
#include "support/process.h"

namespace kelvo::testing {

class AddonStory : public KelvoSimTest {
 protected:
  AddonStory() : KelvoSimTest({"--provision-time", "0s"}) {}

  ProcResult run(std::vector<std::string> args, const std::string& input = "") {
    ProcResult r = kelvoAs(token_, std::move(args), input);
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
    writeFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // None of `secrets` in anything kelvo printed, in the configuration file or
  // in kelvo-sim's journal.
  void expectNeverShown(const std::vector<std::string>& secrets) {
    std::string config = readFile(configPath());
    std::string journal = sim_.control("GET", "journal").body;
    for (const std::string& s : secrets) {
      for (const std::string& p : printed_) EXPECT_EQ(p.find(s), std::string::npos) << s << " printed:\n" << p;
      EXPECT_EQ(config.find(s), std::string::npos) << s << " saved";
      EXPECT_EQ(journal.find(s), std::string::npos) << s << " journalled";
    }
  }

  std::string token_ = sim_.issueToken();
  std::vector<std::string> printed_;
};

}  // namespace kelvo::testing
