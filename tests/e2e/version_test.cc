// `kelvo version` run as a user would: a temporary HOME and configuration
// file, and a local server standing in for the platform's release metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_info.h"
#include "support/process.h"
#include "support/stub_http_server.h"

namespace {

using kelvo::testing::ProcResult;
using kelvo::testing::runProcess;
using kelvo::testing::StubHttpServer;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;
namespace buildinfo = kelvo::buildinfo;

// The stub's answer for a release newer than the one built in. Tests look for both of its values
// in the output, so changing either means changing the expected strings below.
const std::string kNewer = R"({"version":"v2026.1010.0000","download_url":"https://dl.test/kelvo"})";

// Nothing is meant to answer here, so a run pointed at this address shows what is printed when the
// check gets no release metadata.
std::string closedURL() { return "http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort()); }

class VersionCommand : public ::testing::Test {
 protected:
  // Every run must exit 0 with nothing on standard error, so each test also proves that a failed
  // check or an unreadable configuration stays silent.
  ProcResult kelvo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    // emplace leaves an existing key alone, so a value the test passes in `env` wins over these
    // defaults.
    env.emplace("HOME", home_.str());
    env.emplace("KELVO_CONFIG", home_.str("kelvo/config.yaml"));
    // Never reach out to the built-in endpoint from a test.
    env.emplace("KELVO_DEFAULT_BASE_URL", closedURL());
    auto r = runProcess({.argv = args, .env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  }

  // A configuration with one context per (name, server), all sharing names.
  void writeConfig(const std::string& current, const std::vector<std::pair<std::string, std::string>>& servers) {
    // The three lists grow side by side because a context refers to its cluster and user by name:
    // {"dev", url} yields cluster dev, user dev and a context dev pointing at both.
    std::string clusters, contexts, users;
    for (const auto& [name, server] : servers) {
      clusters += "- name: " + name + "\n  cluster:\n    server: " + server + "\n";
      contexts += "- name: " + name + "\n  context:\n    cluster: " + name + "\n    user: " + name + "\n";
      users += "- name: " + name + "\n  user: {}\n";
    }
    // `current` is written as given and not checked against `servers`, so the caller must pass one
    // of the names listed there.
    writeFile(home_.path() / "kelvo/config.yaml", "apiVersion: v1\nkind: Config\ncurrent-context: " + current +
                                                      "\nclusters:\n" + clusters + "contexts:\n" + contexts +
                                                      "users:\n" + users);
  }

  // Stops before the platform's value, which differs between machines, so callers compare it with
  // starts_with and check the end of the line separately.
  std::string textLine() const {
    return std::string("kelvo version ") + buildinfo::kVersion + " (commit: " + buildinfo::kGitCommit +
           ", built at: " + buildinfo::kBuildDate + ", platform: ";
  }

  TempDir home_;
};

TEST_F(VersionCommand, DefaultIsJSONWithoutCheckFieldsWhenTheServiceIsDown) {
  auto r = kelvo({"version", "--base-url", closedURL()});
  // The raw text is checked before parsing because the parser would accept any indentation and a
  // missing final newline.
  ASSERT_TRUE(r.out.starts_with("{\n  \"version\": ")) << r.out;
  ASSERT_TRUE(r.out.ends_with("\"\n}\n")) << r.out;
  // ordered_json keeps the keys as printed; plain json would sort them, and the comparison below
  // could no longer prove their order.
  auto doc = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // Comparing the whole list also proves that availableVersion, isLatestVersion and downloadUrl
  // are absent when the check got no answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "gitCommit", "buildDate", "toolchainVersion", "platform",
                                            "compiler"}));
  EXPECT_EQ(doc["version"], buildinfo::kVersion);
  EXPECT_EQ(doc["gitCommit"], buildinfo::kGitCommit);
  EXPECT_EQ(doc["buildDate"], buildinfo::kBuildDate);
}

TEST_F(VersionCommand, ShortPrintsTheVersionAloneButStillChecks) {
  StubHttpServer server({.body = kNewer});
  auto r = kelvo({"version", "--short", "-o", "table", "--base-url", server.baseURL()});
  // --short overrides the table format: no header, only the version and a newline.
  EXPECT_EQ(r.out, std::string(buildinfo::kVersion) + "\n");
  // The check's result is not printed here, so the stub's request count is the only sign that it
  // was made.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(VersionCommand, FormatNamesMatchWithExactCase) {
  // "Table" is not taken for the table format and prints the text line instead of failing. The
  // absence of tabs confirms it, since the table separates its columns with them.
  auto table = kelvo({"version", "-o", "Table", "--base-url", closedURL()});
  EXPECT_TRUE(table.out.starts_with(textLine())) << table.out;
  EXPECT_TRUE(table.out.ends_with(")\n")) << table.out;
  EXPECT_EQ(table.out.find('\t'), std::string::npos);

  auto lower = kelvo({"version", "-o", "table", "--base-url", closedURL()});
  EXPECT_TRUE(lower.out.starts_with("VERSION\t\tAVAILABLE\tSTATUS\t\t\tCOMMIT\tBUILD DATE\t\tPLATFORM\n")) << lower.out;
  // Without an answer the table still fills both check columns, with n/a and Up to date.
  EXPECT_NE(lower.out.find("\tn/a\t\tUp to date\t"), std::string::npos) << lower.out;
}

TEST_F(VersionCommand, NewerReleaseIsAnnounced) {
  StubHttpServer server({.body = kNewer});
  auto text = kelvo({"version", "-o", "text", "--base-url", server.baseURL()});
  EXPECT_TRUE(text.out.starts_with(textLine())) << text.out;
  // The notice is a second line after the closing parenthesis of the version line, and nothing may
  // follow it.
  EXPECT_TRUE(text.out.ends_with(
      ")\nNotice: A newer version is available (v2026.1010.0000). Download at: https://dl.test/kelvo\n"))
      << text.out;

  auto json = kelvo({"version", "--base-url", server.baseURL()});
  // Matching up to the closing brace fixes the order of the three check fields and their place at
  // the end of the object.
  EXPECT_TRUE(json.out.ends_with("  \"availableVersion\": \"v2026.1010.0000\",\n"
                                 "  \"isLatestVersion\": false,\n"
                                 "  \"downloadUrl\": \"https://dl.test/kelvo\"\n"
                                 "}\n"))
      << json.out;

  auto table = kelvo({"version", "-o", "table", "--base-url", server.baseURL()});
  EXPECT_NE(table.out.find("\tv2026.1010.0000\t\tOutdated (Download: https://dl.test/kelvo)\t"), std::string::npos)
      << table.out;
}

TEST_F(VersionCommand, SameReleaseIsLatest) {
  // Built from kVersion, so the two versions are equal whatever the build is called.
  StubHttpServer server({.body = std::string(R"({"version":")") + buildinfo::kVersion + R"("})"});
  auto json = kelvo({"version", "--base-url", server.baseURL()});
  // The brace right after isLatestVersion shows that no downloadUrl is printed when the answer has
  // none.
  EXPECT_NE(json.out.find("  \"isLatestVersion\": true\n}"), std::string::npos) << json.out;
  auto text = kelvo({"version", "-o", "text", "--base-url", server.baseURL()});
  EXPECT_EQ(text.out.find("Notice"), std::string::npos) << text.out;
}

// The metadata comes from --base-url, else the selected context's server,
// else the environment; a configuration that cannot be read is no failure.
TEST_F(VersionCommand, WhereTheCheckLooks) {
  // Both servers give the same answer, so the output cannot tell which one was asked; only their
  // request counts can.
  StubHttpServer right({.body = kNewer});
  StubHttpServer wrong({.body = kNewer});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string config;  // "" keeps no file, "broken" writes invalid YAML, else the current context
  } cases[] = {
      {"flag beats context and environment", {"--base-url", right.baseURL()}, {{"KELVO_BASE_URL", wrong.baseURL()}},
       "other"},
      {"current context", {}, {{"KELVO_BASE_URL", wrong.baseURL()}}, "dev"},
      {"--context picks another context", {"--context", "dev"}, {}, "other"},
      {"environment without a configuration", {}, {{"KELVO_BASE_URL", right.baseURL()}}, ""},
      {"environment when the configuration is broken", {}, {{"KELVO_BASE_URL", right.baseURL()}}, "broken"},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so a case with an empty `config` really runs without one.
    std::filesystem::remove_all(home_.path() / "kelvo");
    if (c.config == "broken") {
      writeFile(home_.path() / "kelvo/config.yaml", "clusters: [unclosed\n");
    } else if (!c.config.empty()) {
      // dev leads to `right` and other to `wrong`. In the first case both the current context and
      // the environment point at `wrong`, so only the flag can reach `right`.
      writeConfig(c.config, {{"dev", right.baseURL()}, {"other", wrong.baseURL()}});
    }
    // `right` serves all the cases and its count keeps growing, so each case is measured against
    // the count before its run.
    const auto before = right.requests().size();
    auto args = c.args;
    args.insert(args.begin(), {"version", "-o", "text"});
    auto r = kelvo(args, c.env);
    EXPECT_EQ(right.requests().size(), before + 1) << c.name;
    EXPECT_NE(r.out.find("Notice: A newer version"), std::string::npos) << c.name << ": " << r.out;
  }
  // One check after the loop is enough, because a stray request from an earlier case would still
  // be recorded.
  EXPECT_TRUE(wrong.requests().empty());
}

}  // namespace
