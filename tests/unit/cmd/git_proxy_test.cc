// The local rules of the Git Proxy commands: grants, secret actions, and how
// secrets are read (who may read the file, the order, the one standard input,
// the trimming).

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/secret_input.h"
#include "support/process.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

// Grants are taken literally: the space in " sp" stays part of the profile ID, and a repeated
// grant is kept, not merged.
TEST(ParseGitProxyGrants, KeepsOrderAndRefusesTheFirstBadValue) {
  auto ok = parseGitProxyGrants({"dev=read", "ops=read-write", " sp=read", "dev=read"});
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  std::vector<std::pair<std::string, std::string>> got;
  // The messages are flattened into pairs so that one comparison covers content, order and
  // repeats.
  for (const auto& g : *ok) got.emplace_back(g.repo_access_profile_id(), g.access());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"dev", "read"}, {"ops", "read-write"}, {" sp", "read"}, {"dev", "read"}}));
  EXPECT_TRUE(parseGitProxyGrants({})->empty());

  // Each value sits between a good one and "x", which is bad as well, so the error has to name the
  // first bad value. "dev=read,ops=read" is refused because a flag value holds one grant; what
  // follows the first "=" is not a known access word.
  for (const char* bad : {"dev=read,ops=read", "dev=Read", "=read", "dev", "dev=read ", "dev="}) {
    auto r = parseGitProxyGrants({"ok=read", bad, "x"});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "invalid grant " + std::string("\"") + bad + "\": use PROFILE_ID=read or PROFILE_ID=read-write");
  }
}

TEST(GitProxySecretAction, ExactWordsOnly) {
  EXPECT_EQ(*gitProxySecretAction("preserve"), v1::GIT_PROXY_SECRET_ACTION_PRESERVE);
  EXPECT_EQ(*gitProxySecretAction("replace"), v1::GIT_PROXY_SECRET_ACTION_REPLACE);
  EXPECT_EQ(*gitProxySecretAction("clear"), v1::GIT_PROXY_SECRET_ACTION_CLEAR);
  EXPECT_EQ(gitProxySecretAction("Replace").error().text(),
            "invalid --secret-action \"Replace\": use preserve, replace, or clear");
}

class SecretFiles : public ::testing::Test {
 protected:
  // Writes a file and then sets its mode with chmod, so the umask can't change the bits that a
  // test asks for.
  std::string file(const std::string& name, const std::string& content, mode_t mode) {
    std::string path = dir_.str(name);
    writeFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // GoogleTest builds a new fixture for each test, so names such as "s" and "open" don't collide
  // between tests.
  TempDir dir_;
};

// Only the group and other bits decide. The owner's may vary, as 0600, 0400 and 0700 show, while
// the single group read bit of 0640 is enough to refuse the file.
TEST_F(SecretFiles, OnlyFilesClosedToGroupAndOthersAreRead) {
  std::istringstream none;
  for (mode_t mode : {0600, 0400, 0700}) {
    auto r = readProtectedSecret(file("s", "abc\n", mode), "token", none);
    ASSERT_TRUE(r.has_value()) << std::oct << mode << ": " << r.error().what();
    EXPECT_EQ(*r, "abc");
  }
  std::string open = file("open", "abc", 0640);
  EXPECT_EQ(readProtectedSecret(open, "password", none).error().text(),
            "password file \"" + open + "\" must not be accessible by group or others (use chmod 600)");

  // A link is followed: what counts is the file that would be read.
  std::string link = dir_.str("link");
  // The target's 0644 causes the refusal, but the message names the link, the path the user gave.
  std::filesystem::create_symlink(file("target", "abc", 0644), link);
  EXPECT_EQ(readProtectedSecret(link, "token", none).error().text(),
            "token file \"" + link + "\" must not be accessible by group or others (use chmod 600)");

  auto missing = readProtectedSecret(dir_.str("missing"), "token", none);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "read token file: open " + dir_.str("missing") + ": no such file or directory");
  EXPECT_TRUE(missing.error().isNotFound());

  std::string sub = dir_.str("dir");
  // A directory with mode 0700 passes the permission check and fails only at the read, hence "read
  // token:" here and "read token file:" for the file that can't be opened.
  std::filesystem::create_directory(sub);
  ::chmod(sub.c_str(), 0700);
  EXPECT_EQ(readProtectedSecret(sub, "token", none).error().text(), "read token: read " + sub + ": is a directory");

  EXPECT_EQ(*readProtectedSecret("", "token", none), "") << "not given";
}

// The results fit removing one line feed and then one carriage return. "abc\r\n" loses both,
// "abc\n\n" only its last line feed, and "abc\n\r" only the carriage return, as it doesn't end in
// a line feed. Spaces and inner line ends belong to the secret.
TEST_F(SecretFiles, OneLineEndIsTrimmedAndNothingElse) {
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"abc\r\n", "abc"},     {"abc\n\n", "abc\n"}, {"  abc  \n", "  abc  "},
      {"abc\r", "abc"},       {"abc\n\r", "abc\n"}, {"", ""},
      {"a\nb", "a\nb"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.content);
    EXPECT_EQ(*readProtectedSecret("-", "token", in), c.want);
    // The same content must give the same secret by either route. This stream is empty, so a read
    // from standard input in place of the file would show up as a missing secret.
    std::istringstream none;
    EXPECT_EQ(*readProtectedSecret(file("s", c.content, 0600), "token", none), c.want);
  }
}

TEST_F(SecretFiles, SecretReadsEveryNamedInputInOrderWithOneStandardInput) {
  std::string path = file("pw", "hunter2\n", 0600);
  std::istringstream in("from-stdin\n");
  // Password and PAT share a file, which is allowed; only standard input is limited to one use.
  // With no action in the flags, the "preserve" passed to secret() applies.
  gitProxyCredentialFlags f{.passwordFile = path, .tokenFile = "-", .azurePATFile = path};
  auto s = f.secret("preserve", in);
  ASSERT_TRUE(s.has_value()) << s.error().what();
  EXPECT_EQ(s->action(), v1::GIT_PROXY_SECRET_ACTION_PRESERVE);
  EXPECT_EQ(s->password(), "hunter2");
  EXPECT_EQ(s->token(), "from-stdin");
  EXPECT_EQ(s->github_private_key(), "");
  EXPECT_EQ(s->azure_devops_pat(), "hunter2");

  // Two standard inputs are refused before anything is read.
  std::istringstream untouched("x");
  gitProxyCredentialFlags twice{.passwordFile = "-", .tokenFile = "-"};
  EXPECT_EQ(twice.secret("replace", untouched).error().text(), "only one secret input may read from stdin");
  // The position is still at the start, which proves that the conflict was found before any input
  // was consumed.
  EXPECT_EQ(untouched.tellg(), 0);

  // The action does not gate the inputs; an empty one takes the default.
  gitProxyCredentialFlags clear{.secretAction = "clear", .tokenFile = path};
  // The token is still read under "clear", and the flag's action wins over the "replace" given as
  // the default.
  EXPECT_EQ(clear.secret("replace", in)->token(), "hunter2");
  EXPECT_EQ(gitProxyCredentialFlags{}.secret("replace", in)->action(), v1::GIT_PROXY_SECRET_ACTION_REPLACE);
  EXPECT_FALSE(gitProxyCredentialFlags{.secretAction = "Replace"}.secret("replace", in).has_value());

  // The first failing input ends the reading.
  std::string open = file("open", "x", 0644);
  // Both inputs would fail, so the error shows which came first: the password is read before the
  // token.
  gitProxyCredentialFlags bad{.passwordFile = open, .tokenFile = dir_.str("missing")};
  EXPECT_EQ(bad.secret("replace", in).error().text(),
            "password file \"" + open + "\" must not be accessible by group or others (use chmod 600)");
}

}  // namespace
}  // namespace kelvo::cmd
