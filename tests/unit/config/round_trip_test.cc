// What a command may save: every name, base URL and token either loads back
// byte for byte, read by our own reader and by an independent YAML 1.2
// reader, or is refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/savable.h"
#include "support/process.h"

namespace kelvo::config {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::TempDir;

struct Probe {
  const char* label;
  std::string value;
  bool savedAsName;   // as a context name or base URL
  bool savedAsToken;  // as an access or refresh token
};

// The characters YAML treats specially, and those a terminal or a header
// line does.
std::vector<Probe> probes() {
  return {
      {"plain", "prod-1", true, true},
      {"not UTF-8", "a\xff" "b", false, false},
      {"cut-off sequence", "a\xe2\x80", false, false},
      {"encoded surrogate", "\xed\xa0\x80", false, false},
      {"overlong slash", "\xc0\xaf", false, false},
      {"NEL", "a\xc2\x85" "b", false, false},
      {"line separator", "a\xe2\x80\xa8" "b", true, true},
      {"paragraph separator", "a\xe2\x80\xa9" "b", true, true},
      {"leading BOM", "\xef\xbb\xbf" "a", true, true},
      {"inner BOM", "a\xef\xbb\xbf" "b", true, true},
      {"NUL", std::string("a\0b", 3), false, false},
      {"escape sequence", "a\x1b[31mb", false, false},
      {"tab", "a\tb", false, false},
      {"line feed", "a\nb", false, false},
      {"carriage return", "a\rb", false, false},
      {"DEL", "a\x7f", false, false},
      {"C1 CSI", "a\xc2\x9b" "b", false, false},
      {"no-break space", "a\xc2\xa0", true, true},
      {"leading and trailing spaces", " a ", true, false},
      {"inner space", "a b", true, true},
      {"indicators", "- ? : , [ ] { } # & * ! | > ' \" % @ `", true, true},
      {"mapping lookalike", "a: b", true, true},
      {"comment lookalike", "a #b", true, true},
      {"document marker", "---", true, true},
      {"merge key", "<<", true, true},
      {"null", "~", true, true},
      {"boolean 1.1", "yes", true, true},
      {"number", "0x1F", true, true},
      {"timestamp", "2026-01-02", true, true},
      {"backslash", "a\\b\\x41", true, true},
      {"beyond the BMP", "\xf0\x9f\x98\x80", true, true},
      {"URL with a password", "https://user:p%40ss@api.example.com:8443/base?x=1#f", true, true},
      {"128 KiB", std::string(128 << 10, 'k'), true, false},
  };
}

// The values as the npm package `yaml` (YAML 1.2) reads them, each as hex.
const char* kReaderScript = R"js(
const YAML = require(process.argv[1]);
const doc = YAML.parse(require('fs').readFileSync(process.argv[2], 'utf8'), {version: '1.2'});
const hex = (s) => typeof s === 'string' ? Buffer.from(s, 'utf8').toString('hex') : 'not a string: ' + typeof s;
console.log(JSON.stringify({
  contexts: doc.contexts.map((c) => [hex(c.name), hex(c.context.cluster), hex(c.context.user)]),
  clusters: doc.clusters.map((c) => [hex(c.name), hex(c.cluster.server)]),
  users: doc.users.map((u) => [hex(u.name), hex(u.user.token), hex(u.user['refresh-token'])]),
}));
)js";

std::string hex(const std::string& s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The independent reader's module, or empty when it is not installed.
std::string yamlModule() {
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  if (src == nullptr) return "";
  fs::path module = fs::path(src) / "tests/interop/node_modules/yaml";
  return fs::exists(module / "package.json") && std::system("node --version >/dev/null 2>&1") == 0 ? module.string()
                                                                                                   : "";
}

TEST(SavedValues, LoadBackByteForByteOrAreRefusedBeforeSaving) {
  TempDir dir;
  Config cfg;
  cfg.customPath = dir.str("config.yaml");
  const std::vector<Probe> all = probes();
  std::vector<const Probe*> saved;
  for (const Probe& p : all) {
    SCOPED_TRACE(p.label);
    const std::string url = "https://h/" + p.value;
    EXPECT_EQ(checkSavableName(p.value).has_value(), p.savedAsName);
    EXPECT_EQ(checkSavableBaseURL(url).has_value(), p.savedAsName);
    EXPECT_EQ(checkSavableToken("access token", p.value).has_value(), p.savedAsToken);
    EXPECT_EQ(checkSavableContext(p.value, url, "t", p.value).has_value(), p.savedAsName && p.savedAsToken);
    if (!p.savedAsName) continue;
    // Tokens too long or with blanks at the ends are tried under names that
    // hold them, so that the file still carries every value the writer may see.
    const std::string token = p.savedAsToken ? p.value : "t";
    cfg.SetContext(p.value, url, token, token, Time(), false);
    saved.push_back(&p);
  }
  ASSERT_TRUE(cfg.Save());

  auto loaded = LoadConfig(cfg.customPath);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->Contexts.size(), saved.size());
  ASSERT_EQ(loaded->Users.size(), saved.size());
  EXPECT_EQ(loaded->CurrentContext, cfg.CurrentContext);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(saved[i]->label);
    EXPECT_EQ(hex(loaded->Contexts[i].Name), hex(saved[i]->value));
    EXPECT_EQ(hex(loaded->Contexts[i].context.User), hex(saved[i]->value));
    // Saving trims the base URL as resolving does ("https://h/ a " saves as
    // "https://h/ a"), and then keeps it byte for byte.
    EXPECT_EQ(hex(loaded->Clusters[i].cluster.Server), hex(cfg.Clusters[i].cluster.Server));
    EXPECT_EQ(cfg.Clusters[i].cluster.Server, ResolveBaseURL("https://h/" + saved[i]->value));
    EXPECT_EQ(hex(loaded->Users[i].user.Token), hex(cfg.Users[i].user.Token));
    EXPECT_EQ(hex(loaded->Users[i].user.RefreshToken), hex(cfg.Users[i].user.RefreshToken));
  }

  const std::string module = yamlModule();
  if (module.empty()) GTEST_SKIP() << "the YAML 1.2 reader is not installed: run npm ci --prefix tests/interop";
  auto read = kelvo::testing::runProcess({.argv = {"/usr/bin/env", "node", "-e", kReaderScript, module, cfg.customPath}});
  ASSERT_EQ(read.status, 0) << read.err;
  const auto doc = nlohmann::json::parse(read.out);
  ASSERT_EQ(doc["contexts"].size(), saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(saved[i]->label);
    EXPECT_EQ(doc["contexts"][i][0], hex(saved[i]->value));
    EXPECT_EQ(doc["contexts"][i][2], hex(saved[i]->value));
    EXPECT_EQ(doc["clusters"][i][1], hex(cfg.Clusters[i].cluster.Server));
    EXPECT_EQ(doc["users"][i][1], hex(cfg.Users[i].user.Token));
    EXPECT_EQ(doc["users"][i][2], hex(cfg.Users[i].user.RefreshToken));
  }
}

TEST(SavedValues, RefusalsNameTheValueButNeverTheTokenOrTheURL) {
  EXPECT_EQ(checkSavableName("a\x1b[2Jb").error().text(), R"(cannot save context name "a\x1b[2Jb": it holds control characters)");
  EXPECT_EQ(checkSavableName("a\xff").error().text(), R"(cannot save context name "a\xff": it is not valid UTF-8)");
  EXPECT_EQ(checkSavableBaseURL("https://u:secret@h/\n").error().text(), "cannot save the base URL: it holds control characters");
  for (const std::string& token : {std::string("secret\r\nX-Injected: 1"), std::string(" secret"), std::string("secret\xc3")}) {
    auto r = checkSavableToken("access token", token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(checkSavableToken("refresh token", std::string(kMaxTokenBytes + 1, 't')).error().text(),
            "cannot save the refresh token: it is longer than 61440 bytes");
  EXPECT_TRUE(checkSavableToken("access token", std::string(kMaxTokenBytes, 't')));
}

// A refresh whose new tokens could not load back keeps them for the running
// command only: the file keeps the ones it had.
TEST(SavedValues, RefreshedTokensThatWouldNotLoadBackAreNotSaved) {
  TempDir dir;
  Config cfg;
  cfg.customPath = dir.str("config.yaml");
  cfg.SetContext("dev", "https://h", "old-access", "old-refresh", Time(), true);
  ASSERT_TRUE(cfg.Save());
  const std::string before = kelvo::testing::readFile(cfg.customPath);
  auto r = cfg.UpdateTokens("dev", "new\naccess", "new-refresh", Time());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cannot save the access token: it holds control characters");
  EXPECT_EQ(cfg.Users[0].user.Token, "new\naccess") << "kept in memory for the command";
  EXPECT_EQ(kelvo::testing::readFile(cfg.customPath), before);
}

}  // namespace
}  // namespace kelvo::config
