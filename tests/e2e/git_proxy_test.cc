// `kelvo addon git-proxy` against kelvo-sim, as one story: credentials with
// secrets from a protected file and from standard input, a regex rule that
// grants a profile, the profile assigned to a bot, the bot's effective
// access and two dry-run decisions, and the service's refusals passed
// through; no secret is ever shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "addon_story.h"

namespace {

using json = nlohmann::json;

class GitProxy : public kelvo::testing::AddonStory {};

// The steps build on each other and cannot be reordered: the ids and version numbers that one
// command leaves behind are what the later ones pass back.
TEST_F(GitProxy, CredentialsRulesProfilesAndAccess) {
  const std::string addon = createAddon("git-proxy");
  createBot("b1");
  const std::string gp[] = {"addon", "git-proxy"};
  // Takes its list by value, so the two command words can be put in front of it without touching
  // the caller's arguments.
  auto cmd = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), std::begin(gp), std::end(gp));
    return rest;
  };

  // A token from a mode-0600 file; the one line end is not part of it.
  std::string tokenFile = secretFile("token", "tok-first-0001\n");
  json created = ok(cmd({"credential", "create", addon, "--proxy-path-prefix", "github", "--host", "github.com",
                         "--auth-type", "username_token", "--username", "x-access-token", "--token-file", tokenFile}));
  ASSERT_TRUE(created.is_object());
  const std::string cred = created["credential"]["id"];
  EXPECT_EQ(created["credential"]["version"], "1");
  EXPECT_EQ(created["credential"]["secretConfigured"], true);
  // The command line named neither a provider nor a scheme, so these values show what kelvo fills
  // in by itself.
  auto sent = requests("CreateGitProxyCredential");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["credential"]["provider"], "generic_https");
  EXPECT_EQ(sent[0]["credential"]["scheme"], "https");
  EXPECT_EQ(sent[0]["secret"]["action"], "GIT_PROXY_SECRET_ACTION_REPLACE");

  // A file open to others is refused before anything is sent.
  std::string open = secretFile("open", "tok-open-0002", 0644);
  // Version 1 is still current here, which leaves the file's mode, 0644, as the reason for the
  // refusal.
  EXPECT_EQ(refused(cmd({"credential", "rotate", addon, cred, "--version", "1", "--token-file", open})),
            "token file \"" + open + "\" must not be accessible by group or others (use chmod 600)\n");
  // Both flags ask for standard input, which can be read through only once, so two secrets could
  // not be told apart.
  EXPECT_EQ(refused(cmd({"credential", "rotate", addon, cred, "--version", "1", "--token-file", "-",
                         "--password-file", "-"}),
                    "tok-never-0003"),
            "only one secret input may read from stdin\n");
  // Proves that both refusals were made locally. It has to come before the rotation below, which
  // does send this request.
  EXPECT_TRUE(requests("RotateGitProxyCredential").empty());

  // Rotation counts as a change: the version goes from 1 to 2, and later commands on this
  // credential must name 2.
  json rotated = ok(cmd({"credential", "rotate", addon, cred, "--version", "1", "--token-file", "-"}), "tok-second-0004\n");
  EXPECT_EQ(rotated["credential"]["version"], "2");
  EXPECT_EQ(rotated["credential"]["secretConfigured"], true);

  // The version check is the service's; its refusal passes through.
  std::string stale = refused(cmd({"credential", "update", addon, cred, "--version", "1", "--description", "x"}));
  // The update still names version 1, which the rotation made stale, so the message gives both
  // numbers.
  EXPECT_EQ(stale, "aborted: version conflict on credential \"" + cred + "\": expected version 1, current version 2\n");

  json profile = ok(cmd({"profile", "create", addon, "--name", "developers"}));
  const std::string pid = profile["profile"]["id"];
  // The access word is case-sensitive: "Read" is refused where "read" passes. This command is
  // spelled "rule" and the next one "path-rule"; both spellings reach the same check of grants.
  EXPECT_EQ(refused(cmd({"rule", "create", addon, cred, "--path", "acme/.*", "--grant", pid + "=Read"})),
            "invalid grant \"" + pid + "=Read\": use PROFILE_ID=read or PROFILE_ID=read-write\n");
  json rule = ok(cmd({"path-rule", "create", addon, cred, "--path", "acme/.*", "--pattern-type", "regex", "--grant",
                      pid + "=read"}));
  EXPECT_EQ(rule["pathRule"]["patternType"], "regex");
  // The whole array is compared, so a missing or additional grant fails too. Requests use the
  // snake_case field names, while the command's output uses camelCase.
  EXPECT_EQ(requests("CreateGitProxyPathRule").back()["path_rule"]["grants"],
            json::parse(R"([{"repo_access_profile_id":")" + pid + R"(","access":"read"}])"));

  json assigned = ok(cmd({"assignment", "assign", addon, pid, "b1", "--version", "1"}));
  EXPECT_EQ(assigned["profile"]["assignedBotIds"], json::array({"b1"}));

  // One profile with one grant on one rule gives the bot exactly one entry; the size is asserted
  // first because the lines below index it.
  json effective = ok(cmd({"access", "effective", addon, "b1"}));
  ASSERT_EQ(effective["access"].size(), 1u) << effective;
  EXPECT_EQ(effective["access"][0]["proxyPathPrefix"], "github");
  EXPECT_EQ(effective["access"][0]["access"], "read");

  // The path is the credential's prefix "github" followed by "acme/widgets", which the pattern
  // acme/.* matches. No operation is named, and the read grant is enough.
  json allowed = ok(cmd({"access", "check", addon, "b1", "github/acme/widgets"}));
  EXPECT_EQ(allowed["allowed"], true);
  EXPECT_EQ(allowed["credentialId"], cred);
  // A denial is an answer, not a failed command, so it goes through ok like the allowed one. The
  // grant matches but covers reading only, hence an error code different from that of a path no
  // rule matches.
  json denied = ok(cmd({"access", "check", addon, "b1", "github/acme/widgets", "--operation", "write"}));
  EXPECT_EQ(denied["allowed"], false);
  EXPECT_EQ(denied["errorCode"], "WRITE_ACCESS_REQUIRED");
  json none = ok(cmd({"access", "check", addon, "b1", "github/other/repo"}));
  EXPECT_EQ(none["errorCode"], "NO_MATCHING_GRANT");
  // An absent field would read as null, which is not equal to "", so this fails if the field is
  // left out.
  EXPECT_EQ(none["pathRuleId"], "") << "the dry-run answer prints every field";
  // Uses run because ok hands back parsed JSON and a table is not JSON.
  auto table = run(cmd({"access", "check", addon, "b1", "github/acme/widgets", "--operation", "write", "-o", "table"}));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("WRITE_ACCESS_REQUIRED"), std::string::npos) << table.out;

  // The assignment was made against version 1, so the delete names 2; the refusal is then about
  // the bot still using the profile, not about a stale version.
  std::string inUse = refused(cmd({"profile", "delete", addon, pid, "--version", "2"}));
  EXPECT_NE(inUse.find("PROFILE_IN_USE"), std::string::npos) << inUse;

  // Version 2 is still current: the refused update changed nothing, and neither did the rule or
  // the access checks.
  json revoked = ok(cmd({"credential", "revoke", addon, cred, "--version", "2"}));
  EXPECT_EQ(revoked["credential"]["revoked"], true);
  // Accepts the field as false or left out, but not as true.
  EXPECT_EQ(revoked["credential"].value("secretConfigured", false), false);

  // Includes the secrets of the two refused commands, since an error message could leak a value as
  // easily as an answer.
  expectNeverShown({"tok-first-0001", "tok-open-0002", "tok-never-0003", "tok-second-0004"});
}

TEST_F(GitProxy, OnlyForGitProxyAddons) {
  const std::string other = createAddon("ssh-jumphost");
  std::string err = refused({"addon", "git-proxy", "credential", "list", other});
  // rfind from position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(err.rfind("failed_precondition: ", 0), 0u) << err;
  // The missing flag is reported even though the addon is of the wrong kind, so the flag check
  // comes ahead of the service's refusal.
  EXPECT_EQ(refused({"addon", "git-proxy", "credential", "revoke", other, "c1"}),
            "required flag(s) \"version\" not set\n");
}

}  // namespace
