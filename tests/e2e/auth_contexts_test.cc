// `kelvo auth` context commands, run as a user would: a temporary HOME and a
// configuration file named by KELVO_CONFIG.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/kelvo_e2e.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::expectFailure;
using kelvo::testing::ProcResult;
using kelvo::testing::readFile;
using kelvo::testing::runProcess;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

class AuthContexts : public ::testing::Test {
 protected:
  ProcResult kelvo(std::vector<std::string> args) {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return runProcess({.argv = args, .env = {{"HOME", home_.str()}, {"KELVO_CONFIG", configPath()}}});
  }
  std::string configPath() const { return home_.str("cfg/kelvo/config.yaml"); }

  TempDir home_;
};

// The file as it was: same bytes, same inode, same modification time.
struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};

  static Snapshot of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {readFile(path), st.st_ino, st.st_mtim};
  }
  bool operator==(const Snapshot& o) const {
    return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

void expectOK(const ProcResult& r, const std::string& out) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

TEST_F(AuthContexts, ManageContextsEndToEnd) {
  // Nothing saved yet: listing works and creates no file.
  expectOK(kelvo({"auth", "contexts"}), "No contexts found in configuration.\n\n");
  EXPECT_FALSE(fs::exists(configPath()));

  expectOK(kelvo({"auth", "set-context", "dev", "--base-url", "http://127.0.0.1:8470/", "--use"}),
           "Context \"dev\" updated.\n\n");
  struct stat st{};
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home_.str("cfg/kelvo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The global --base-url does not reach set-context; its own flag does.
  expectOK(kelvo({"--base-url", "http://global", "auth", "set-context", "prod", "--base-url", "https://prod.example"}),
           "Context \"prod\" updated.\n\n");
  expectOK(kelvo({"auth", "contexts"}),
           "CURRENT   NAME   CLUSTER                 USER\n"
           "*         dev    http://127.0.0.1:8470   dev\n"
           "          prod   https://prod.example    prod\n");

  // The stored choice, whatever --context says.
  expectOK(kelvo({"auth", "current-context", "--context", "prod"}), "dev\n\n");
  expectOK(kelvo({"auth", "use-context", "prod"}), "Switched to context \"prod\".\n\n");
  expectOK(kelvo({"auth", "current-context"}), "prod\n\n");

  expectOK(kelvo({"auth", "delete-context", "prod"}), "Context \"prod\" deleted.\n\n");
  expectOK(kelvo({"auth", "get-contexts"}),
           "CURRENT   NAME   CLUSTER                 USER\n"
           "*         dev    http://127.0.0.1:8470   dev\n");
  expectOK(kelvo({"auth", "remove-context", "dev"}), "Context \"dev\" deleted.\n\n");
  expectOK(kelvo({"auth", "contexts"}), "No contexts found in configuration.\n\n");
  EXPECT_EQ(readFile(configPath()),
            "apiVersion: v1\nkind: Config\ncurrent-context: \"\"\nclusters: []\ncontexts: []\nusers: []\n");
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuthContexts, SetContextKeepsTokensAndOnlyMovesTheServer) {
  fs::create_directories(fs::path(configPath()).parent_path());
  writeFile(configPath(),
            "apiVersion: v1\nkind: Config\ncurrent-context: a\n"
            "clusters:\n- name: b\n  cluster:\n    server: http://u:pw@old\n"
            "contexts:\n- name: a\n  context: {cluster: gone, user: a}\n- name: b\n  context: {cluster: b, user: b}\n"
            "users:\n- name: b\n  user:\n    token: tok\n    refresh-token: ref\n    expiry: 2030-01-01T00:00:00Z\n");
  ASSERT_EQ(::chmod(configPath().c_str(), 0644), 0);

  // A context whose cluster entry is missing shows an empty CLUSTER cell; a
  // password in a server's URL is not shown.
  expectOK(kelvo({"auth", "contexts"}),
           "CURRENT   NAME   CLUSTER            USER\n"
           "*         a                         a\n"
           "          b      http://u:***@old   b\n");
  expectOK(kelvo({"auth", "set-context", "b", "--base-url", "http://new", "--use"}), "Context \"b\" updated.\n\n");
  std::string text = readFile(configPath());
  EXPECT_NE(text.find("current-context: b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    server: http://new\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    token: tok\n    refresh-token: ref\n    expiry: 2030-01-01T00:00:00Z\n"), std::string::npos)
      << text;
  struct stat st{};
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds tokens: owner-only after every save
}

TEST_F(AuthContexts, ConfigFlagWinsOverTheEnvironment) {
  std::string other = home_.str("other.yaml");
  expectOK(kelvo({"--config", other, "auth", "set-context", "x", "--base-url", "http://x"}), "Context \"x\" updated.\n\n");
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(configPath()));
}

TEST_F(AuthContexts, FailuresPrintOneLineAndLeaveTheFileUntouched) {
  fs::create_directories(fs::path(configPath()).parent_path());
  writeFile(configPath(),
            "apiVersion: v1\nkind: Config\ncurrent-context: a\n"
            "clusters: []\ncontexts:\n- name: a\n  context: {cluster: a, user: a}\nusers: []\n");
  auto before = Snapshot::of(configPath());

  expectFailure(kelvo({"auth", "use-context", "nope"}), "context \"nope\" not found\n");
  expectFailure(kelvo({"auth", "remove-context", "nope"}), "context \"nope\" not found\n");
  expectFailure(kelvo({"auth", "use-context"}), "accepts 1 arg(s), received 0\n");
  expectFailure(kelvo({"auth", "set-context", "a", "b"}), "accepts 1 arg(s), received 2\n");
  EXPECT_TRUE(Snapshot::of(configPath()) == before);

  writeFile(configPath(), "apiVersion: v1\ncurrent-context: \"\"\ncontexts: []\n");
  expectFailure(kelvo({"auth", "current-context"}), "current-context is not set\n");
}

TEST_F(AuthContexts, MalformedConfigurationFailsEveryCommand) {
  fs::create_directories(fs::path(configPath()).parent_path());
  struct Case {
    const char* text;
    const char* err;  // nullptr: a syntax error, "yaml: line N: ..."
  } files[] = {
      {"contexts: [\n", nullptr},
      {"contexts:\n- name: a\n  context: [a]\n",
       "yaml: unmarshal errors: line 3: cannot unmarshal !!seq into config.Context\n"},
  };
  for (const auto& f : files) {
    writeFile(configPath(), f.text);
    auto before = Snapshot::of(configPath());
    for (std::vector<std::string> args : {std::vector<std::string>{"auth", "contexts"},
                                          {"auth", "current-context"},
                                          {"auth", "use-context", "a"},
                                          {"auth", "set-context", "a"},
                                          {"auth", "remove-context", "a"}}) {
      auto r = kelvo(args);
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_EQ(r.out, "") << args[1];
      if (f.err) {
        EXPECT_EQ(r.err, f.err) << args[1];
      } else {
        EXPECT_TRUE(r.err.starts_with("yaml: line ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      }
      EXPECT_TRUE(Snapshot::of(configPath()) == before) << args[1];
    }
  }
}

}  // namespace
