// What a careless user can hand kelvo: standard input that cannot be read,
// names and tokens that would not survive the configuration file or a
// header line, and flag values as long as one argument may be. Each ends
// with one line and status 1 before anything is saved or sent, or works.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/kelvo_e2e.h"
#include "support/process.h"

namespace {

using kelvo::testing::ProcResult;
using Env = std::map<std::string, std::string>;

// MAX_ARG_STRLEN on Linux, less the terminating NUL.
constexpr std::size_t kLongestArgument = (128 << 10) - 1;

// `prefix` filled up to the longest argument.
std::string longest(const std::string& prefix, char fill = 'x') {
  return prefix + std::string(kLongestArgument - prefix.size(), fill);
}

class CarelessInput : public kelvo::testing::KelvoSimTest {
 protected:
  CarelessInput() : KelvoSimTest({"--provision-time", "0s"}) {}

  // kelvo with its standard input as the shell redirection `stdin` makes it
  // ("<&-" closes it, "< DIR" makes it a directory).
  ProcResult withStdin(const std::string& stdinRedirect, std::vector<std::string> args, const Env& env) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + stdinRedirect,
                                     kelvo::testing::kelvoBin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return kelvo::testing::runProcess({.argv = argv, .env = env});
  }

  // Nothing that changes anything reached the service.
  void expectNothingSent() const {
    for (const char* p : {"CreateBot", "UpdateBot", "CreateAddon", "CreateGitProxyCredential", "PutMCPProxySecret",
                          "CreateSSHKey", "WhoAmI"})
      EXPECT_TRUE(requests(p).empty()) << p;
  }

  std::string token_ = sim_.issueToken();
};

TEST_F(CarelessInput, AStandardInputThatCannotBeReadEndsTheCommandBeforeAnythingIsSent) {
  const std::string dir = home_.str("a-directory");
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);  // a secret file's mode, so only the read can fail
  Env signIn = homeEnv();
  signIn["KELVO_BASE_URL"] = sim_.baseUrl();
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string prefix;  // of the error, before the read's own
  };
  const Case cases[] = {
      {{"apply", "-f", "-"}, simEnv(token_), "failed to read -: read /dev/stdin: "},
      {{"auth", "login", "--token", "-", "--context", "piped"}, signIn, "read /dev/stdin: "},
      {{"addon", "git-proxy", "credential", "create", "gp", "--token-file", "-"}, simEnv(token_),
       "read token: read /dev/stdin: "},
      {{"addon", "mcpproxy", "secret", "put", "mcp", "api", "--value-file", "-"}, simEnv(token_),
       "read MCPProxy secret: read /dev/stdin: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    kelvo::testing::expectFailure(withStdin("<&-", c.args, c.env), c.prefix + "bad file descriptor\n");
    kelvo::testing::expectFailure(withStdin("< '" + dir + "'", c.args, c.env), c.prefix + "is a directory\n");
  }
  // Files named on the command line fail on the read the same way.
  kelvo::testing::expectFailure(kelvoAs(token_, {"apply", "-f", dir}),
                                "failed to read " + dir + ": read " + dir + ": is a directory\n");
  kelvo::testing::expectFailure(kelvoAs(token_, {"addon", "ssh", "key", "add", "ssh", "--name", "k", "--public-key-file", dir}),
                                "read public key file: read " + dir + ": is a directory\n");
  kelvo::testing::expectFailure(
      kelvoAs(token_, {"addon", "git-proxy", "credential", "create", "gp", "--password-file", dir}),
      "read password: read " + dir + ": is a directory\n");
  expectNothingSent();
  EXPECT_FALSE(std::filesystem::exists(configPath())) << "no sign-in was saved";

  // An empty input stays what it was: an empty manifest applies nothing.
  auto empty = withStdin("< /dev/null", {"apply", "-f", "-"}, simEnv(token_));
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
}

TEST_F(CarelessInput, NamesAndTokensThatWouldNotLoadBackAreRefusedBeforeSaving) {
  Env env = homeEnv();
  env["KELVO_BASE_URL"] = sim_.baseUrl();
  ASSERT_EQ(runKelvo({"auth", "set-context", "prod"}, env).status, 0);
  const std::string before = kelvo::testing::readFile(configPath());

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{"auth", "set-context", "evil\x1b]0;owned\x07"}, "",
       "cannot save context name \"evil\\x1b]0;owned\\a\": it holds control characters\n"},
      {{"auth", "set-context", "caf\xe9"}, "", "cannot save context name \"caf\\xe9\": it is not valid UTF-8\n"},
      {{"auth", "set-context", "x", "--base-url", "https://h/\xc2\x85"}, "",
       "cannot save the base URL: it holds control characters\n"},
      {{"auth", "login", "--context", "a\nb", "--token", "t"}, "",
       "cannot save context name \"a\\nb\": it holds control characters\n"},
      {{"auth", "login", "--context", "x", "--token", "tok\r\nX-Injected: 1"}, "",
       "cannot save the access token: it holds control characters\n"},
      {{"auth", "login", "--context", "x", "--token", "tok "}, "",
       "cannot save the access token: it starts or ends with a space\n"},
      {{"auth", "login", "--context", "x", "--token", "-"}, "tok\x1b[2J\n",
       "cannot save the access token: it holds control characters\n"},
      {{"auth", "login", "--context", "x", "--token", std::string(kLongestArgument, 't')}, "",
       "cannot save the access token: it is longer than 61440 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    kelvo::testing::expectFailure(runKelvo(c.args, env, c.input), c.err);
  }
  EXPECT_EQ(kelvo::testing::readFile(configPath()), before) << "nothing was written";
  expectNothingSent();

  // What can be typed is saved and comes back as it was given.
  const std::string name = " caf\xc3\xa9 #1: [x] \xe2\x80\xa8";
  ASSERT_EQ(runKelvo({"auth", "set-context", name}, env).status, 0);
  auto listed = runKelvo({"auth", "use-context", name}, env);
  EXPECT_EQ(listed.status, 0) << listed.err;
  auto current = runKelvo({"auth", "current-context"}, env);
  EXPECT_EQ(current.out, name + "\n\n");
}

// A flag value as long as one argument may be, in every kind of flag that
// becomes a header, a URL, a file name or a request field: it works, or it
// ends with one line and status 1. Never an abort.
TEST_F(CarelessInput, AnArgumentAsLongAsTheSystemAllowsWorksOrEndsWithOneLine) {
  const std::string longText = longest("");
  ASSERT_EQ(kelvoAs(token_, {"bot", "create", "--name", "b1"}).status, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"--request-id", longText, "bot", "list"},
      {"--idempotency-key", longText, "bot", "create", "--name", "b2"},
      {"--base-url", longest(sim_.baseUrl() + "/"), "bot", "list"},
      {"--base-url", longest("http://") , "bot", "list"},
      {"--base-url", "http://" + longText.substr(0, 60000) + ":1/", "bot", "list"},
      {"--context", longText, "bot", "list"},
      {"--config", longest("/tmp/"), "bot", "list"},
      {"--output", longText, "bot", "list"},
      {"--timeout", longText, "bot", "list"},
      {"bot", "get", longText},
      {"bot", "create", "--name", longText},
      {"bot", "list", "--namespace", longText},
      {"apply", "-f", longText},
      {"addon", "git-proxy", "credential", "create", "gp", "--token-file", longText},
      {"addon", "ssh", "key", "add", "ssh", "--name", "k", "--public-key", longText},
      {"addon", "ssh", "key", "add", "ssh", "--name", "k", "--public-key-file", longText},
      {"bot", "shell", "b1", "--command", longText},
      {"__complete", "bot", "get", longText},
      {"auth", "set-context", "long", "--base-url", longest("https://")},
      {"--context", "long", "bot", "list"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a.substr(0, 24) + " ";
    SCOPED_TRACE(shown);
    Env env = simEnv(token_);
    env["KELVO_CONFIG"] = configPath();
    auto r = runKelvo(args, env);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.err.substr(0, 300);
    if (r.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err.substr(0, 300);
    }
  }
  // A header line the HTTP stack cannot hold is refused by name before the
  // request is sent.
  auto r = kelvoAs(token_, {"--request-id", longText, "bot", "list"});
  kelvo::testing::expectFailure(r, "unavailable: Post \"" + sim_.baseUrl() + "/kelvo.v1.KelvoService/ListBots\": net/http: header "
                                   "field \"X-Request-ID\" is longer than 65533 bytes\n");
  // The same through the environment's token, which is never saved.
  Env env = simEnv(std::string(100'000, 't'));
  kelvo::testing::expectFailure(runKelvo({"bot", "list"}, env),
                                "unavailable: Post \"" + sim_.baseUrl() + "/kelvo.v1.KelvoService/ListBots\": net/http: header "
                                "field \"Authorization\" is longer than 65533 bytes\n");
}

}  // namespace
