// Reading and writing the configuration file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "config/config.h"
#include "env_guard.h"
#include "support/process.h"

namespace kelvo::config {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::readFile;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

// Writes the text as config.yaml in the given directory and loads it by explicit path. The loaded
// object remembers that path, so a test can call Save and read the same file again.
Result<Config> loadText(const TempDir& dir, const std::string& text) {
  writeFile(dir.path() / "config.yaml", text);
  return LoadConfig(dir.str("config.yaml"));
}

// What Save writes for a configuration without entries: empty lists appear as [] and an empty
// string as a quoted pair, so no key is left out.
constexpr const char* kFreshText =
    "apiVersion: v1\n"
    "kind: Config\n"
    "current-context: \"\"\n"
    "clusters: []\n"
    "contexts: []\n"
    "users: []\n";

TEST(SaveLoad, RoundTripWritesTheExpectedText) {
  TempDir dir;
  Config cfg;
  cfg.customPath = dir.str("config.yaml");
  cfg.CurrentContext = "dev";
  // "yes" would read as a boolean under YAML 1.1 rules, so it has to be quoted wherever it appears
  // as a name or reference. The empty server checks that the key is still written.
  cfg.Clusters = {{"dev", {"http://127.0.0.1:8470"}}, {"yes", {""}}};
  cfg.Contexts = {{"dev", {"dev", "dev"}}, {"yes", {"yes", "yes"}}};
  // The half second and the +02:00 offset must both survive: the time is written as it was given,
  // not converted to UTC.
  auto expiry = Time::parseRFC3339("2024-03-01T10:00:00.5+02:00");
  ASSERT_TRUE(expiry.has_value());
  // "123" needs quotes to stay a string, while "r#1" does not, because # starts a comment only
  // after white space. The second user has no values at all and is written as {}.
  cfg.Users = {{"dev", {"123", "r#1", *expiry}}, {"yes", {}}};
  ASSERT_TRUE(cfg.Save().has_value());

  // Comparing the whole text pins key order, indentation and quoting together, so any change of
  // the file format shows up here.
  EXPECT_EQ(readFile(cfg.customPath),
            "apiVersion: v1\n"
            "kind: Config\n"
            "current-context: dev\n"
            "clusters:\n"
            "- name: dev\n"
            "  cluster:\n"
            "    server: http://127.0.0.1:8470\n"
            "- name: \"yes\"\n"
            "  cluster:\n"
            "    server: \"\"\n"
            "contexts:\n"
            "- name: dev\n"
            "  context:\n"
            "    cluster: dev\n"
            "    user: dev\n"
            "- name: \"yes\"\n"
            "  context:\n"
            "    cluster: \"yes\"\n"
            "    user: \"yes\"\n"
            "users:\n"
            "- name: dev\n"
            "  user:\n"
            "    token: \"123\"\n"
            "    refresh-token: r#1\n"
            "    expiry: 2024-03-01T10:00:00.5+02:00\n"
            "- name: \"yes\"\n"
            "  user: {}\n");

  auto back = LoadConfig(cfg.customPath);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // LoadConfig fills in the path it read from, and a later Save goes back to the same file.
  EXPECT_EQ(back->customPath, cfg.customPath);
  EXPECT_EQ(back->CurrentContext, "dev");
  ASSERT_EQ(back->Clusters.size(), 2u);
  EXPECT_EQ(back->Clusters[1].cluster.Server, "");
  ASSERT_EQ(back->Users.size(), 2u);
  EXPECT_EQ(back->Users[0].user.Token, "123");
  EXPECT_EQ(back->Users[0].user.RefreshToken, "r#1");
  EXPECT_EQ(back->Users[0].user.Expiry, *expiry);
  // A user without an expiry key loads with the zero time, the same value that makes Save leave
  // the key out.
  EXPECT_TRUE(back->Users[1].user.Expiry.isZero());
  EXPECT_EQ(back->Contexts[1].context.User, "yes");
}

TEST(SaveLoad, StringsThatReadAsOtherTypesAreQuotedAndReadBack) {
  // Each value is paired with its exact output, because quoting too much would be as visible to
  // users as quoting too little. Plain forms such as 1e400 and 12:30:99 must still come back as
  // the same string.
  struct Case {
    std::string value;
    std::string line;  // the token line as written
  } cases[] = {
      {"true", "token: \"true\""},       {"yes", "token: \"yes\""},
      {"Off", "token: \"Off\""},         {"null", "token: \"null\""},
      {"~", "token: \"~\""},             {"1.0", "token: \"1.0\""},
      {"012", "token: \"012\""},         {"0x1F", "token: \"0x1F\""},
      {"1_000", "token: \"1_000\""},     {".5", "token: \".5\""},
      {"1e3", "token: \"1e3\""},         {".inf", "token: \".inf\""},
      {"1:20", "token: \"1:20\""},       {"2026-10-09T17:57:09Z", "token: \"2026-10-09T17:57:09Z\""},
      {"2026-10-09", "token: \"2026-10-09\""},
      {"- a", "token: \"- a\""},         {"a: b", "token: \"a: b\""},
      {"a #b", "token: \"a #b\""},       {"#x", "token: \"#x\""},
      {" lead", "token: \" lead\""},     {"x:", "token: \"x:\""},
      {"tab\there", "token: \"tab\\there\""},
      {"line\nbreak", "token: \"line\\nbreak\""},
      {"\"q\\b", "token: \"\\\"q\\\\b\""},  // starts with a quote: escaped
      {"q\"b\\s", "token: q\"b\\s"},
      {"*star", "token: \"*star\""},     {"!bang", "token: \"!bang\""},
      {"ünï", "token: \"ünï\""},
      {"1e400", "token: 1e400"},         {"12:30:99", "token: 12:30:99"},
      {"eyJhbGciOi.J9-_x", "token: eyJhbGciOi.J9-_x"},
      {"http://h:1/p?q=1&r", "token: http://h:1/p?q=1&r"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Config cfg;
    cfg.customPath = dir.str("c.yaml");
    // Only the token is set, so the user block holds a single line and the search below can match
    // nothing else.
    cfg.Users = {{"u", {c.value, "", Time()}}};
    ASSERT_TRUE(cfg.Save().has_value());
    std::string text = readFile(cfg.customPath);
    // The four spaces and the closing newline frame the line, so a value with extra text behind it
    // does not pass.
    EXPECT_NE(text.find("    " + c.line + "\n"), std::string::npos) << c.value << "\n" << text;
    auto back = LoadConfig(cfg.customPath);
    ASSERT_TRUE(back.has_value()) << c.value << ": " << back.error().text();
    // The written form alone does not prove the quoting right; the token must also load as the
    // identical string.
    EXPECT_EQ(back->Users.at(0).user.Token, c.value);
  }
}

TEST(Load, EmptyNullAndPartialFilesGiveUsableConfigurations) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty file", ""},
      {"comments only", "# nothing here\n"},
      {"null document", "---\n"},
      {"null lists", "clusters: null\ncontexts: ~\nusers:\n"},
      {"null entries are dropped", "clusters: [~]\nusers:\n- null\n"},
      {"no apiVersion or kind", "current-context: \"\"\nclusters: []\n"},
      {"unknown keys", "preferences: {colors: true}\nextensions: [1, 2]\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto cfg = loadText(dir, c.text);
    ASSERT_TRUE(cfg.has_value()) << c.what << ": " << cfg.error().text();
    // Both fields start with these values, and a file that lacks the keys, or is empty altogether,
    // leaves them as they are.
    EXPECT_EQ(cfg->APIVersion, "v1") << c.what;
    EXPECT_EQ(cfg->Kind, "Config") << c.what;
    EXPECT_TRUE(cfg->Clusters.empty() && cfg->Contexts.empty() && cfg->Users.empty()) << c.what;
    // Saving goes to the file just loaded. The result is the same fresh text in every case, which
    // also means that unknown keys and null entries do not survive a save.
    ASSERT_TRUE(cfg->Save().has_value());
    EXPECT_EQ(readFile(dir.path() / "config.yaml"), kFreshText) << c.what;
  }
}

TEST(Load, ScalarsKeepTheirSourceTextAndNullKeepsTheValue) {
  TempDir dir;
  // None of these plain scalars may be converted on the way to a string field: 0777 must not
  // become 511, nor 1e3 become 1000. The server "true" and the name 2024-01-01 likewise keep their
  // spelling.
  auto cfg = loadText(dir,
                      "apiVersion: ~\n"
                      "kind: \"\"\n"
                      "current-context: 0777\n"
                      "clusters:\n"
                      "- name: 2024-01-01\n"
                      "  cluster: {server: true}\n"
                      "users:\n"
                      "- name: u\n"
                      "  user:\n"
                      "    token: 1e3\n"
                      "    expiry: 2024-1-2 3:04:05\n"
                      "- name: v\n"
                      "  user: {expiry: \"2024-03-01T10:00:00-05:00\"}\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->APIVersion, "v1");  // null leaves the starting value
  EXPECT_EQ(cfg->Kind, "");          // an empty string replaces it
  EXPECT_EQ(cfg->CurrentContext, "0777");
  EXPECT_EQ(cfg->Clusters.at(0).Name, "2024-01-01");
  EXPECT_EQ(cfg->Clusters.at(0).cluster.Server, "true");
  EXPECT_EQ(cfg->Users.at(0).user.Token, "1e3");
  // A time without a zone is taken as UTC, and single digits are accepted: 2024-1-2 3:04:05
  // becomes 2024-01-02T03:04:05Z.
  EXPECT_EQ(cfg->Users.at(0).user.Expiry.formatRFC3339Nano(), "2024-01-02T03:04:05Z");
  // A quoted timestamp is accepted like a plain one, and its offset is kept.
  EXPECT_EQ(cfg->Users.at(1).user.Expiry.formatRFC3339Nano(), "2024-03-01T10:00:00-05:00");
  ASSERT_TRUE(cfg->Save().has_value());
  // Kind was loaded as an empty string, but Save writes the fixed value "Config" regardless.
  EXPECT_NE(readFile(dir.path() / "config.yaml").find("kind: Config\n"), std::string::npos);
}

TEST(Load, MalformedFilesFailWithOneLine) {
  // Where the wording comes from the YAML syntax check, only its form is tested; every other case
  // fixes the full message, including the line number and the name of the expected type.
  struct Case {
    const char* what;
    const char* text;
    const char* want;  // nullptr: any "yaml: line N: ..." syntax error
  } cases[] = {
      {"invalid YAML", "clusters: [\n", nullptr},
      {"bad indentation", "users:\n- name: a\n   user: x\n  - b\n", nullptr},
      {"list where a mapping belongs", "clusters:\n- name: a\n  cluster: [x]\n",
       "yaml: unmarshal errors: line 3: cannot unmarshal !!seq into config.Cluster"},
      {"mapping where a string belongs", "current-context: {a: 1}\n",
       "yaml: unmarshal errors: line 1: cannot unmarshal !!map into string"},
      {"scalar where a list belongs", "users: 5\n",
       "yaml: unmarshal errors: line 1: cannot unmarshal !!int `5` into []config.NamedUser"},
      {"long scalar is shortened", "contexts: abcdefghijkl\n",
       "yaml: unmarshal errors: line 1: cannot unmarshal !!str `abcdefg...` into []config.NamedContext"},
      {"whole file is a list", "- a\n", "yaml: unmarshal errors: line 1: cannot unmarshal !!seq into config.Config"},
      {"every error is reported", "kind: [x]\nusers:\n- name: u\n  user: [y]\n",
       "yaml: unmarshal errors: line 1: cannot unmarshal !!seq into string; "
       "line 4: cannot unmarshal !!seq into config.User"},
      {"a field twice", "clusters:\n- name: a\n  name: b\n",
       "yaml: unmarshal errors: line 3: field name already set in type config.NamedCluster"},
      {"bad expiry", "users:\n- name: u\n  user: {expiry: soon}\n",
       R"(parsing time "soon" as "2006-01-02T15:04:05Z07:00": cannot parse "soon" as "2006")"},
      // The YAML reader underneath would keep such a value changed, and a save
      // would write back another token than the file held.
      {"bytes that are no UTF-8", "users:\n- name: u\n  user: {token: \"a\xF2" "b\"}\n",
       "yaml: line 3: invalid UTF-8"},
      {"a control character", "current-context: a\x01" "b\n", "yaml: line 1: control characters are not allowed"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto cfg = loadText(dir, c.text);
    ASSERT_FALSE(cfg.has_value()) << c.what;
    const std::string& text = cfg.error().text();
    // Several errors are joined with "; " so that the message stays on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.what << ": " << text;
    if (c.want) {
      EXPECT_EQ(text, c.want) << c.what;
    } else {
      EXPECT_TRUE(text.starts_with("yaml: line ")) << c.what << ": " << text;
    }
  }
}

TEST(Load, ManyWronglyTypedValuesListTheFirstTwentyAndCountTheRest) {
  // A million wrongly typed values must still give one readable line, so the
  // message lists the first twenty errors and counts the others.
  TempDir dir;
  std::string text = "contexts: [";
  // Of the 100000 wrong entries, 20 are spelled out and the remaining 99980 appear only as a
  // number. The first entry gets no comma in front.
  for (int i = 0; i < 100000; ++i) text += i ? ",a" : "a";
  text += "]\n";
  auto cfg = loadText(dir, text);
  ASSERT_FALSE(cfg.has_value());
  std::string want = "yaml: unmarshal errors: ";
  for (int i = 0; i < 20; ++i) want += std::string(i ? "; " : "") + "line 1: cannot unmarshal !!str `a` into config.NamedContext";
  want += "; and 99980 more";
  EXPECT_EQ(cfg.error().text(), want);
}

TEST(Load, MissingFileGivesAFreshConfigurationAndCreatesNothing) {
  TempDir dir;
  // Neither the file nor its directory exists. That counts as a first run, not as an error.
  std::string path = dir.str("sub/config.yaml");
  auto cfg = LoadConfig(path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  // The path is remembered although nothing was found there, so a later Save knows where to create
  // the file.
  EXPECT_EQ(cfg->customPath, path);
  EXPECT_EQ(cfg->APIVersion, "v1");
  // Loading must leave no trace on disk; directories are created by a save.
  EXPECT_FALSE(fs::exists(dir.path() / "sub"));
}

TEST(Load, OnlyARegularFileOfBoundedSizeIsRead) {
  // A FIFO without a writer would block the open and the read forever, and a
  // device would be read without end: both are refused before any read.
  TempDir dir;
  fs::create_directory(dir.path() / "dir");
  ASSERT_EQ(::mkfifo(dir.str("fifo").c_str(), 0600), 0);
  // The link leads to a device, which shows that the check looks at the target and not at the
  // link. The message still gives the path as the caller wrote it.
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  for (const char* name : {"dir", "fifo", "zero"}) {
    auto cfg = LoadConfig(dir.str(name));
    ASSERT_FALSE(cfg.has_value()) << name;
    EXPECT_EQ(cfg.error().text(), "open " + dir.str(name) + ": not a regular file");
  }

  auto big = dir.path() / "big.yaml";
  writeFile(big, "");
  // Sets the size to 16777217 bytes, one more than 16 MiB, without writing the content.
  // resize_file needs an existing file, hence the empty one before it.
  fs::resize_file(big, (16u << 20) + 1);
  auto cfg = LoadConfig(big.string());
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().text(), "read " + big.string() + ": the file is larger than 16 MiB");
}

TEST(LoadSave, KelvoConfigElsewhereIsUsedForBothAndItsDirectoriesAreCreated) {
  // Keeps the caller's real configuration out of reach: an empty path is resolved through the
  // environment, so the guard has to be in place before any load or save.
  testing::EnvGuard env;
  TempDir dir;
  std::string path = dir.str("a/b/kelvo.yaml");
  env.set("KELVO_CONFIG", path);
  // A fixed umask makes the directory mode predictable: 0777 without 022 gives the 0755 checked
  // below, whatever the caller's setting.
  mode_t old = ::umask(022);
  // An empty argument selects the default location, which here is the value of KELVO_CONFIG. Since
  // that file does not exist yet, a fresh configuration comes back.
  auto cfg = LoadConfig("");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->customPath, path);
  cfg->CurrentContext = "x";
  cfg->customPath.clear();  // Save falls back to the default path as well
  auto saved = cfg->Save();
  ::umask(old);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  struct stat st{};
  ASSERT_EQ(::stat(dir.str("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Loads through the variable again, which proves that Save, with its own path cleared, chose the
  // same file.
  auto back = LoadConfig("");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->CurrentContext, "x");
}

}  // namespace
}  // namespace kelvo::config
