// Completion of names and the status line of long waits, against kelvo-sim:
// `kelvo __complete` as the scripts call it, the scripts themselves in real
// bash, zsh and fish sessions on a pseudo-terminal, and `bot wait` on a
// terminal and on a pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/time.h"
#include "support/kelvo_e2e.h"
#include "support/loopback_listener.h"
#include "support/pty_session.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ProcResult;
using kelvo::testing::PtySession;
using json = nlohmann::json;
using Env = std::map<std::string, std::string>;

constexpr const char* kNoFilesDirective = "Completion ended with directive: ShellCompDirectiveNoFileComp\n";

class Completion : public kelvo::testing::KelvoSimTest {
 protected:
  // Bots stay Pending until the test moves the clock.
  Completion() : KelvoSimTest({"--provision-time", "10m"}) {}

  ProcResult kelvo(std::vector<std::string> args) { return kelvoAs(token_, std::move(args)); }

  // What a script gets for `words` (the last one is the partial word).
  ProcResult complete(std::vector<std::string> words, const Env& env) {
    words.insert(words.begin(), "__completeNoDesc");
    return runKelvo(std::move(words), env);
  }

  void ok(std::vector<std::string> args) {
    auto r = kelvo(args);
    ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
  }

  // The addons' names by source, after one of each kind was created.
  std::map<std::string, std::string> createAddons() {
    for (const char* source : {"git-proxy", "mcpproxy", "ssh-jumphost"}) ok({"addon", "create", source});
    std::map<std::string, std::string> bySource;
    const json listed = json::parse(kelvo({"addon", "list"}).out);
    for (const auto& a : listed["addons"])
      bySource[a["sourceRef"].get<std::string>()] = a["meta"]["name"].get<std::string>();
    return bySource;
  }

  std::string debugLog() const { return home_.str("completion-debug.log"); }
  Env debugEnv(Env env) const {
    env["BASH_COMP_DEBUG_FILE"] = debugLog();
    return env;
  }

  std::string token_ = sim_.issueToken();
};

TEST_F(Completion, NamesFromTheServiceAndTheConfiguration) {
  ok({"bot", "create", "--name", "alpha"});
  ok({"bot", "create", "--name", "beta"});
  auto addons = createAddons();
  ASSERT_EQ(addons.size(), 3u);
  const std::string& git = addons["git-proxy"];
  const std::string& mcp = addons["mcpproxy"];
  const std::string& ssh = addons["ssh-jumphost"];
  std::set<std::string> namespaces;
  const json bots = json::parse(kelvo({"bot", "list"}).out);
  const json listed = json::parse(kelvo({"addon", "list"}).out);
  for (const auto& b : bots["bots"]) namespaces.insert(b["meta"]["namespace"].get<std::string>());
  for (const auto& a : listed["addons"]) namespaces.insert(a["meta"]["namespace"].get<std::string>());
  std::string namespaceLines;
  for (const auto& n : namespaces) namespaceLines += n + "\n";
  const std::string contexts =
      "apiVersion: v1\nkind: Config\ncurrent-context: \"\"\n"
      "contexts:\n- name: prod\n  context:\n    cluster: prod\n    user: prod\n"
      "- name: staging\n  context:\n    cluster: staging\n    user: staging\n";
  kelvo::testing::writeFile(configPath(), contexts);

  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"bot", "status", "al"}, "alpha\n:4\n"},
      {{"bot", "wait", ""}, "alpha\nbeta\n:4\n"},
      {{"bot", "delete", "--namespace", "x", "b"}, "beta\n:4\n"},
      {{"bot", "shell", ""}, "alpha\nbeta\n:4\n"},
      {{"bot", "wait", "alpha", ""}, ":4\n"},  // one name only
      {{"addon", "upgrade", ""}, git + "\n" + mcp + "\n" + ssh + "\n:4\n"},
      // Each administration tree offers the addons of its own source.
      {{"addon", "git-proxy", "credential", "list", ""}, git + "\n:4\n"},
      {{"addon", "mcpproxy", "upstream", "get", ""}, mcp + "\n:4\n"},
      {{"addon", "ssh", "key", "list", ""}, ssh + "\n:4\n"},
      {{"addon", "create", "m"}, "mcpproxy\n:4\n"},
      {{"addon", "source", "describe", "s"}, "ssh-jumphost\n:4\n"},
      {{"backup", "create", "--namespace", ""}, namespaceLines + ":4\n"},
      // Contexts come from the file, whatever the service holds.
      {{"auth", "use-context", ""}, "prod\nstaging\n:4\n"},
      {{"--context", "s"}, "staging\n:4\n"},
      {{"bot", "list", "--profile="}, "--profile=prod\n--profile=staging\n:4\n"},
      // Fixed values, and files by extension.
      {{"bot", "wait", "alpha", "--for", "r"}, "ready\nrunning\n:4\n"},
      {{"-o", ""}, "json\ntable\n:4\n"},
      {{"addon", "git-proxy", "credential", "update", git, "c1", "--secret-action=p"}, "--secret-action=preserve\n:4\n"},
      {{"addon", "mcpproxy", "token", "create", mcp, "t", "--permission", "d"}, "destructive\n:4\n"},
      {{"apply", "-f", ""}, "yaml\nyml\n:8\n"},
      {{"addon", "mcpproxy", "secret", "put", mcp, "s", "--value-file", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    auto r = complete(c.words, simEnv(token_));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.words[0] << " ... " << c.words.back();
  }
  EXPECT_EQ(kelvo::testing::readFile(configPath()), contexts) << "the file is only read";
}

// The shell draws the candidates on the terminal while the user types: a
// name or description the service (or a hand-edited file) holds must not
// move the cursor, set the title or erase the screen there.
TEST_F(Completion, WhatTheShellIsHandedIsInertAndTypableNamesStillComplete) {
  ok({"bot", "create", "--name", "Evil\x1b]0;owned\x07 \xc2\x9b" "31m"});
  ok({"bot", "create", "--name", "caf\xc3\xa9"});
  const json bots = json::parse(kelvo({"bot", "list"}).out);
  ASSERT_EQ(bots["bots"].size(), 2u);
  std::string lines;
  for (const auto& b : bots["bots"]) {
    const std::string name = b["meta"]["name"];
    const std::string display = b["meta"]["displayName"];
    lines += display == name ? name + "\n" : name + "\t" + (display.starts_with("Evil") ? "Evil\\x1b]0;owned\\a \\u009b31m" : display) + "\n";
  }
  auto withDescriptions = runKelvo({"__complete", "bot", "status", ""}, simEnv(token_));
  EXPECT_EQ(withDescriptions.out, lines + ":4\n");

  kelvo::testing::writeFile(configPath(),
                            "contexts:\n"
                            "- name: prod\n"
                            "- name: \"evil\\e[2J\\e]0;owned\\a\"\n"
                            "- name: \"tab\\there\"\n"
                            "- name: \"csi\\x9b2J\"\n"
                            "- name: \"caf\\u00e9 \\u2603\"\n");
  EXPECT_EQ(complete({"auth", "use-context", ""}, homeEnv()).out, "prod\ncaf\xc3\xa9 \xe2\x98\x83\n:4\n");
  EXPECT_EQ(complete({"--context", "caf"}, homeEnv()).out, "caf\xc3\xa9 \xe2\x98\x83\n:4\n");
  EXPECT_EQ(complete({"--context", "e"}, homeEnv()).out, ":4\n");
}

TEST_F(Completion, OffersNothingWithoutAWorkingSignInAndTellsOnlyTheDebugLog) {
  ok({"bot", "create", "--name", "alpha"});
  const std::string savedConfig = contextFile("sim", issueSignIn(kelvo::Time::now().add(-1h)).userLines);

  Env nobody = homeEnv();
  nobody["KELVO_BASE_URL"] = sim_.baseUrl();
  Env down = simEnv(token_);
  down["KELVO_BASE_URL"] = "http://127.0.0.1:" + std::to_string(kelvo::testing::closedLocalPort());

  struct Case {
    const char* what;
    Env env;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"nobody signed in", nobody, [] {}},
      {"service down", down, [] {}},
      {"service slower than the limit", simEnv(token_),
       [&] {
         ASSERT_EQ(sim_.control("POST", "faults", R"({"procedure":"ListBots","delay_ms":10000})").status, 200);
       }},
      // Last: it expires every token. A refresh would succeed, and must not happen.
      {"expired token beside a refresh token", homeEnv(),
       [&] {
         kelvo::testing::writeFile(configPath(), savedConfig);
         ASSERT_EQ(sim_.control("POST", "tokens/expire", "{}").status, 200);
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    std::filesystem::remove(debugLog());
    auto r = complete({"bot", "status", ""}, debugEnv(c.env));
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, ":4\n") << c.what;
    EXPECT_EQ(r.err, kNoFilesDirective) << c.what;
    std::string log = kelvo::testing::readFile(debugLog());
    EXPECT_TRUE(log.starts_with("names for kelvo bot status: ")) << c.what << ": " << log;
  }

  ASSERT_FALSE(journal("/kelvo.v1.KelvoService/ListBots").empty());
  for (const auto& call : journal("/kelvo.v1.KelvoService/ListBots")) {
    if (!call.contains("fault")) continue;
    const json& limit = call["headers"]["connect-timeout-ms"];
    EXPECT_LE(limit.is_string() ? std::stoll(limit.get<std::string>()) : limit.get<long long>(), 2000) << call.dump();
  }
  EXPECT_EQ(journal("/kelvo.v1.KelvoService/ListBots").back()["code"], "unauthenticated");
  EXPECT_TRUE(journal("/_auth/hydra/oauth2/token").empty()) << "no refresh";
  EXPECT_EQ(kelvo::testing::readFile(configPath()), savedConfig) << "the file is never written";
}

// The script of each shell, sourced into an interactive session on a
// terminal: a partial bot name and a Tab key make the whole name, which the
// command then runs with.
TEST_F(Completion, TabCompletesABotNameInEveryShell) {
  ok({"bot", "create", "--name", "alpha"});
  ok({"bot", "create", "--name", "beta"});
  std::filesystem::create_directory(home_.path() / "bin");
  std::filesystem::create_symlink(kelvo::testing::kelvoBin(), home_.path() / "bin" / "kelvo");
  Env env = simEnv(token_);
  env["PATH"] = home_.str("bin") + ":/usr/local/bin:/usr/bin:/bin";
  env["TERM"] = "xterm";

  struct Shell {
    const char* name;
    std::vector<std::string> args;
    const char* load;
  };
  // Each loads the script and sets the prompt to "READY> ", which shows
  // when the shell has come back to reading keys.
  const Shell shells[] = {
      {"bash", {"--norc", "--noprofile", "-i"}, "source <(kelvo completion bash); PS1='REA''DY> '\n"},
      {"zsh", {"-f", "-i"}, "autoload -U compinit; compinit -u; source <(kelvo completion zsh); PROMPT='REA''DY> '\n"},
      {"fish", {"--no-config", "-i"}, "kelvo completion fish | source; function fish_prompt; printf 'REA''DY> '; end\n"},
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.name);
    std::string path = kelvo::testing::findProgram(shell.name);
    if (path.empty()) {
      ADD_FAILURE() << shell.name << " is not installed (scripts/bootstrap installs it)";
      continue;
    }
    std::vector<std::string> argv = shell.args;
    argv.insert(argv.begin(), path);
    PtySession s(argv, env);
    // The echo of what is typed shows REA''DY, the prompt READY.
    s.type(shell.load);
    ASSERT_TRUE(s.waitFor("READY> ")) << s.output();

    size_t mark = s.output().size();
    s.type("kelvo bot status al\t");
    ASSERT_TRUE(s.waitFor("pha", mark)) << s.output().substr(mark);
    s.type("\n");
    EXPECT_TRUE(s.waitFor("\"name\": \"alpha\"", mark)) << s.output().substr(mark);
  }
}

// The status line appears on a terminal, is wiped before the result, and
// never reaches a pipe or a terminal that cannot rewrite a line.
TEST_F(Completion, WaitShowsItsProgressOnlyOnATerminal) {
  struct Case {
    const char* bot;
    const char* term;  // the wait runs on a terminal of this type; none: on pipes
  };
  const Case cases[] = {{"onxterm", "xterm"}, {"ondumb", "dumb"}, {"onpipes", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bot);
    ok({"bot", "create", "--name", c.bot});
    const std::vector<std::string> wait = {"bot", "wait", c.bot, "--timeout", "30s"};
    const std::string status = std::string("\rWaiting for bot \"") + c.bot + "\" to reach ready: phase ";
    size_t polls = requests("GetBot").size();

    if (!c.term) {
      auto live = startKelvoAs(token_, wait);
      awaitRequests("GetBot", polls + 1);
      advanceClock(10min);
      ProcResult r = live->finish();
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(json::parse(r.out)["meta"]["name"], c.bot);
      continue;
    }

    Env env = simEnv(token_);
    env["TERM"] = c.term;
    std::vector<std::string> argv = wait;
    argv.insert(argv.begin(), kelvo::testing::kelvoBin());
    PtySession s(argv, env);
    awaitRequests("GetBot", polls + 1);
    const bool shows = std::string(c.term) != "dumb";
    if (shows) {
      ASSERT_TRUE(s.waitFor(status)) << s.output();
    }
    advanceClock(10min);
    EXPECT_EQ(s.finish(), 0) << s.output();
    const std::string& out = s.output();
    if (shows) {
      EXPECT_TRUE(out.starts_with(status)) << out;
      // Wiped, then the result from the start of a clean line.
      EXPECT_NE(out.find("\x1b[K\r\x1b[K{\r\n"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(out.starts_with("{\r\n")) << out;
    }
  }
}

}  // namespace
