// A Git proxy addon's configuration: versions, prefixes, write-only secrets,
// the rules that check path rules, and the authorization decision.

#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/model/git_proxy_model.h"


namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;

// A rotation refuses preserve, replace without a token, and clear with one. An update may
// preserve, but only with an empty token.
constexpr auto kPreserve = v1::GIT_PROXY_SECRET_ACTION_PRESERVE;
constexpr auto kReplace = v1::GIT_PROXY_SECRET_ACTION_REPLACE;
constexpr auto kClear = v1::GIT_PROXY_SECRET_ACTION_CLEAR;

// An empty id and version 0 suit a creation, where the model gives out both. An update passes the
// credential's id and, as version, the one the caller believes is current. Host, auth type and
// username stay the same throughout, so tests vary only the prefix, the id and the version.
v1::GitProxyCredentialMetadata meta(const std::string& prefix, const std::string& id = "", int64_t version = 0) {
  v1::GitProxyCredentialMetadata m;
  m.set_id(id);
  m.set_version(version);
  m.set_proxy_path_prefix(prefix);
  m.set_host("git.example.com");
  m.set_auth_type("username_token");
  m.set_username("bot");
  return m;
}

// The token defaults to empty, which is what preserve and clear require. Passing material with
// either of them is a refused case in the secret test.
v1::GitProxyCredentialSecret secret(v1::GitProxySecretAction action, const std::string& token = "") {
  v1::GitProxyCredentialSecret s;
  s.set_action(action);
  s.set_token(token);
  return s;
}

// Each grant pairs a profile id with an access word, "read" or "read-write" in the accepted cases.
// An empty grant list is valid: the rule then exists but gives nobody access. As in meta, id and
// version matter only for updates, where version is the expected one.
v1::GitProxyPathRule rule(const std::string& pattern, const std::string& type,
                          std::vector<std::pair<std::string, std::string>> grants, const std::string& id = "",
                          int64_t version = 0) {
  v1::GitProxyPathRule r;
  r.set_id(id);
  r.set_version(version);
  r.set_path_pattern(pattern);
  r.set_pattern_type(type);
  for (const auto& [profile, access] : grants) {
    auto* g = r.add_grants();
    g->set_repo_access_profile_id(profile);
    g->set_access(access);
  }
  return r;
}

// The id and version defaults serve a creation. An update passes the id together with the version
// it expects to replace.
v1::GitProxyRepoAccessProfile profileNamed(const std::string& name, const std::string& id = "", int64_t version = 0) {
  v1::GitProxyRepoAccessProfile p;
  p.set_name(name);
  p.set_id(id);
  p.set_version(version);
  return p;
}

// The error of a call that should have failed, or a stand-in that fails the
// comparison with any code.
template <class T>
Error failure(const Result<T>& r) {
  return r ? Error("unexpectedly succeeded") : r.error();
}

// One credential under "gh" with profiles dev and ops, and three rules:
// acme/app (exact, dev read), acme/tools.git (exact, dev read-write) and
// acme/lib-.* (regex, ops read-write). Bot alpha is in dev, beta in ops.
class GitProxyModelTest : public ::testing::Test {
 protected:
  // The order matters: rules hang on a credential id and their grants name profile ids, and an
  // unknown credential or profile is refused as not found. The bots come last, each expecting
  // version 1 of a fresh profile, so dev and ops both stand at version 2 when a test begins. Tests
  // below hard-code these versions, so another change here shifts them.
  void SetUp() override {
    cred = m.createCredential(meta("gh"), secret(kReplace, "tok-1")).value();
    dev = m.createProfile(profileNamed("dev")).value().id();
    ops = m.createProfile(profileNamed("ops")).value().id();
    app = m.createPathRule(cred.id(), rule("acme/app", "exact", {{dev, "read"}})).value().id();
    tools = m.createPathRule(cred.id(), rule("acme/tools.git", "exact", {{dev, "read-write"}})).value().id();
    libs = m.createPathRule(cred.id(), rule("acme/lib-.*", "regex", {{ops, "read-write"}})).value().id();
    ASSERT_TRUE(m.assignBot(dev, "alpha", 1));
    ASSERT_TRUE(m.assignBot(ops, "beta", 1));
  }

  GitProxyModel m;
  // A copy taken at creation. Its version stays 1 while the model's record moves on, so a test
  // that changes the credential must pass the newer version itself.
  v1::GitProxyCredentialMetadata cred;
  // Ids handed out by the model: two profiles, then three path rules. Tests compare answers with
  // these instead of spelling ids out.
  std::string dev, ops, app, tools, libs;
};

TEST_F(GitProxyModelTest, CreatedRecordsStartAtVersionOneAndEachChangeRaisesTheConfigVersion) {
  EXPECT_EQ(cred.version(), 1);
  EXPECT_TRUE(cred.id().starts_with("cred-"));
  EXPECT_EQ(cred.provider(), "generic_https");
  EXPECT_EQ(cred.scheme(), "https");
  // 1 to start, then 2 profiles, 3 rules and 1 credential created, 2 bots assigned.
  EXPECT_EQ(m.configVersion(), 9);
  EXPECT_EQ(m.profile(dev).value().version(), 2) << "an assignment raises the profile's version";
  EXPECT_EQ(m.profile(dev).value().assigned_bot_ids().at(0), "alpha");

  // The expected version must still be right even when nothing will change: dev is at 2 since
  // SetUp assigned alpha. The answer repeats version 2 and the configuration version stays at 9.
  auto again = m.assignBot(dev, "alpha", 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version(), 2) << "assigning an assigned bot changes nothing";
  EXPECT_EQ(m.configVersion(), 9);
}

TEST_F(GitProxyModelTest, AStaleVersionIsAbortedNamingBothVersionsAndChangesNothing) {
  // Moves rule app from version 1 to 2 and its grant to read-write, so version 1 is stale for the
  // cases below and the end of the test has a distinct value to find unchanged.
  ASSERT_TRUE(m.updatePathRule(cred.id(), rule("acme/app", "exact", {{dev, "read-write"}}, app, 1)));
  int64_t config = m.configVersion();
  struct Case {
    const char* what;
    // Wrapped in a function so that the change runs inside the loop and not while the table is
    // built.
    std::function<Error()> change;  // the error of a change expected to fail
  };
  // The credential is at version 1, rule app at 2, and both profiles at 2. The expected versions
  // err on both sides, 0 and 7 for the credential, 1 and 3 for dev, so a mismatch in either
  // direction counts and 0 does not mean "skip the check". Deleting ops would also fail because
  // rule libs grants it; Aborted shows that the version is compared first.
  const Case cases[] = {
      {"credential update", [&] { return failure(m.updateCredential(meta("gh2", cred.id(), 7), secret(kPreserve))); }},
      {"credential rotation", [&] { return failure(m.rotateCredential(cred.id(), 0, secret(kClear))); }},
      {"credential revocation", [&] { return failure(m.revokeCredential(cred.id(), 2)); }},
      {"rule update", [&] { return failure(m.updatePathRule(cred.id(), rule("x", "exact", {}, app, 1))); }},
      {"rule deletion", [&] { return failure(m.deletePathRule(cred.id(), app, 1)); }},
      {"profile update", [&] { return failure(m.updateProfile(profileNamed("devs", dev, 1))); }},
      {"profile deletion", [&] { return failure(m.deleteProfile(ops, 1)); }},
      {"assignment", [&] { return failure(m.assignBot(ops, "gamma", 1)); }},
      {"unassignment", [&] { return failure(m.unassignBot(dev, "alpha", 3)); }},
  };
  for (const auto& c : cases) {
    Error e = c.change();
    EXPECT_EQ(e.code(), Code::Aborted) << c.what << ": " << e.text();
    EXPECT_NE(e.text().find("expected version"), std::string::npos) << c.what << ": " << e.text();
    EXPECT_NE(e.text().find("current version"), std::string::npos) << c.what;
  }
  // Version 2 and read-write are what the one accepted update left behind. The configuration
  // version must also equal the value saved before the loop, so a refused change may not raise it.
  EXPECT_EQ(m.pathRule(cred.id(), app).value().version(), 2);
  EXPECT_EQ(m.pathRule(cred.id(), app).value().grants(0).access(), "read-write");
  EXPECT_EQ(m.configVersion(), config);
  EXPECT_EQ(m.updatePathRule(cred.id(), rule("acme/app", "exact", {}, app, 1)).error().connectMessage(),
            "version conflict on path rule \"" + app + "\": expected version 1, current version 2");
}

TEST_F(GitProxyModelTest, ProxyPathPrefixesAreUniqueWithinTheAddon) {
  // The slashes around the prefix are dropped before comparing, so "/gh/" collides with "gh", and
  // the message quotes the trimmed form.
  auto taken = m.createCredential(meta("/gh/"), secret(kReplace));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), Code::AlreadyExists);
  EXPECT_EQ(taken.error().connectMessage(), "proxy path prefix \"gh\" is already used by credential \"" + cred.id() + "\"");

  // A prefix may have several segments. The empty token passes in a creation, although a rotation
  // with replace and no token is refused.
  auto other = m.createCredential(meta("gitlab/acme"), secret(kReplace)).value();
  EXPECT_EQ(m.updateCredential(meta("gh", other.id(), 1), secret(kPreserve)).error().code(), Code::AlreadyExists);
  // The uniqueness check has to leave out the credential being updated. This accepted update also
  // raises it to version 2, which the revocation below expects.
  EXPECT_TRUE(m.updateCredential(meta("gh", cred.id(), 1), secret(kPreserve))) << "a credential keeps its own prefix";
  // A ".." segment makes the prefix invalid whether or not it is taken.
  EXPECT_EQ(m.createCredential(meta("gh/../x"), secret(kReplace)).error().code(), Code::InvalidArgument);

  ASSERT_TRUE(m.revokeCredential(cred.id(), 2));
  EXPECT_TRUE(m.createCredential(meta("gh"), secret(kReplace))) << "revoking frees it";
}

TEST_F(GitProxyModelTest, SecretsAreWriteOnlyAndFollowTheirAction) {
  // Searches both ways out of the model, the state JSON and the debug text of the credential
  // messages, for either token used in this test. It is called before the cases and again after
  // them, when tok-2 has been stored too.
  auto revealed = [&] {
    std::string all = m.toJson().dump();
    for (const auto& c : m.credentials()) all += c.DebugString();
    return all.find("tok-1") != std::string::npos || all.find("tok-2") != std::string::npos;
  };
  EXPECT_TRUE(cred.secret_configured());
  EXPECT_FALSE(revealed());

  struct Case {
    const char* what;
    v1::GitProxySecretAction action;
    const char* material;
    bool rotate;
    std::optional<Code> code;  // nullopt: accepted
    bool configured;           // afterwards
  };
  // The cases share one credential and must run in this order, since each starts from what the
  // last left. The secret stays configured through the refusals, goes with "clear", is still
  // absent after the refused replace, and returns with tok-2. The accepted ones take the version
  // from 1 to 2, 3 and 4.
  const Case cases[] = {
      {"preserve keeps the secret", kPreserve, "", false, {}, true},
      {"preserve with material would drop it silently", kPreserve, "new", false, Code::InvalidArgument, true},
      {"a rotation must change something", kPreserve, "", true, Code::InvalidArgument, true},
      {"no action", v1::GIT_PROXY_SECRET_ACTION_UNSPECIFIED, "", false, Code::InvalidArgument, true},
      {"clear with material", kClear, "new", true, Code::InvalidArgument, true},
      {"clear", kClear, "", true, {}, false},
      {"replace without material", kReplace, "", true, Code::InvalidArgument, false},
      {"replace", kReplace, "tok-2", true, {}, true},
  };
  for (const auto& c : cases) {
    // Read afresh each time because accepted cases raise the version and refused ones do not. A
    // fixed number would end in a version conflict instead of the error under test.
    int64_t version = m.credential(cred.id()).value().version();
    auto r = c.rotate ? m.rotateCredential(cred.id(), version, secret(c.action, c.material))
                      : m.updateCredential(meta("gh", cred.id(), version), secret(c.action, c.material));
    if (c.code) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().code(), *c.code) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().text();
      // An accepted update raises the version even when it sends the same settings and preserves
      // the secret, unlike assigning a bot that is already assigned.
      EXPECT_EQ(r->version(), version + 1) << c.what;
    }
    // Checked after refusals as well, so a refused call that had already touched the secret would
    // show here.
    EXPECT_EQ(m.credential(cred.id()).value().secret_configured(), c.configured) << c.what;
  }
  EXPECT_FALSE(revealed());

  auto revoked = m.revokeCredential(cred.id(), m.credential(cred.id()).value().version());
  ASSERT_TRUE(revoked);
  // The answer to the revocation still carries the record, marked revoked and without its secret.
  // Looking the credential up afterwards gives not found.
  EXPECT_TRUE(revoked->revoked());
  EXPECT_FALSE(revoked->secret_configured());
  EXPECT_EQ(m.credential(cred.id()).error().code(), Code::NotFound);
  EXPECT_EQ(m.effectiveAccess("alpha").size(), 0u) << "its path rules went with it";
}

TEST_F(GitProxyModelTest, PathRulesAreChecked) {
  struct Case {
    v1::GitProxyPathRule rule;
    Code code;
    const char* text;  // empty: not compared
  };
  // Leading slashes are trimmed before the checks: "/" is left empty and so counts as a missing
  // pattern, and "/acme/app" becomes the pattern of the fixture's app rule and is a duplicate.
  // Naming dev twice in one rule is refused even though the two access words differ. An empty
  // grant list is not what fails in the cases that have one.
  const Case cases[] = {
      {rule("acme/(", "regex", {}), Code::InvalidArgument, "invalid regular expression \"acme/(\": missing ): acme/("},
      {rule("acme/x", "glob", {}), Code::InvalidArgument, "pattern type \"glob\" is not supported: use exact or regex"},
      {rule("/", "exact", {}), Code::InvalidArgument, "path pattern is required"},
      {rule("acme/x", "exact", {{"prof-nosuch", "read"}}), Code::NotFound, "access profile \"prof-nosuch\" not found"},
      {rule("acme/x", "exact", {{dev, "write"}}), Code::InvalidArgument, ""},
      {rule("acme/x", "exact", {{dev, "read"}, {dev, "read-write"}}), Code::InvalidArgument, ""},
      {rule("/acme/app", "exact", {}), Code::AlreadyExists, ""},
  };
  for (const auto& c : cases) {
    auto r = m.createPathRule(cred.id(), c.rule);
    ASSERT_FALSE(r) << c.rule.path_pattern();
    EXPECT_EQ(r.error().code(), c.code) << r.error().text();
    // Tests the first character, so an empty text skips the comparison and only the code counts.
    if (*c.text) {
      EXPECT_EQ(r.error().connectMessage(), c.text);
    }
  }
  EXPECT_EQ(m.createPathRule("cred-nosuch", rule("a", "exact", {})).error().code(), Code::NotFound);
}

TEST_F(GitProxyModelTest, AProfileGrantedByARuleCannotBeDeleted) {
  // Version 2 is current after SetUp's assignment, so the refusal comes from the rules app and
  // tools, which both grant dev, and not from a version conflict.
  auto inUse = m.deleteProfile(dev, 2);
  ASSERT_FALSE(inUse);
  EXPECT_EQ(inUse.error().code(), Code::FailedPrecondition);
  EXPECT_TRUE(inUse.error().connectMessage().value_or("").starts_with("PROFILE_IN_USE: ")) << inUse.error().text();

  // The two grants go in different ways: app is deleted whole, while tools stays and is updated to
  // an empty grant list. Either is enough to release the profile.
  ASSERT_TRUE(m.deletePathRule(cred.id(), app, 1));
  ASSERT_TRUE(m.updatePathRule(cred.id(), rule("acme/tools.git", "exact", {}, tools, 1)));
  // Version 2 still holds, because changing rules does not raise the version of the profiles they
  // grant. Alpha is still assigned to dev, and that does not block the deletion.
  EXPECT_TRUE(m.deleteProfile(dev, 2));
  EXPECT_EQ(m.profile(dev).error().code(), Code::NotFound);
}

TEST_F(GitProxyModelTest, AuthorizationDecision) {
  struct Case {
    const char* bot;
    const char* path;
    const char* op;
    bool allowed;
    const char* error_code;
    // The id of the rule that decided, or empty when none matched. It is a string because the
    // model makes the ids at run time.
    std::string rule;
    const char* access;
  };
  // A denial is a normal answer with an error code. Where a rule matches but gives too little, as
  // for alpha writing to acme/app, the answer names the rule and its read access. Where nothing
  // the bot is granted matches, both stay empty, and beta asking for acme/app gets the same answer
  // as gamma, who has no profile at all.
  const Case cases[] = {
      {"alpha", "gh/acme/app", "read", true, "", app, "read"},
      {"alpha", "/gh/acme/app.git", "read", true, "", app, "read"},  // the suffix is left out for a rule without one
      {"alpha", "gh/acme/app", "write", false, "WRITE_ACCESS_REQUIRED", app, "read"},
      {"alpha", "gh/acme/tools.git", "write", true, "", tools, "read-write"},
      {"alpha", "gh/acme/tools", "read", false, "NO_MATCHING_GRANT", "", ""},  // the rule asks for the suffix
      {"alpha", "gh/acme/app/extra", "read", false, "NO_MATCHING_GRANT", "", ""},
      {"beta", "gh/acme/lib-core.git", "write", true, "", libs, "read-write"},
      {"beta", "gh/fork/acme/lib-core", "read", false, "NO_MATCHING_GRANT", "", ""},  // a regex matches the whole path
      {"beta", "gh/acme/app", "read", false, "NO_MATCHING_GRANT", "", ""},
      {"gamma", "gh/acme/app", "read", false, "NO_MATCHING_GRANT", "", ""},
  };
  for (const auto& c : cases) {
    auto r = m.checkAuthorization(c.bot, c.path, c.op);
    ASSERT_TRUE(r) << r.error().text();
    std::string what = std::string(c.bot) + " " + c.op + " " + c.path;
    EXPECT_EQ(r->allowed(), c.allowed) << what;
    EXPECT_EQ(r->error_code(), c.error_code) << what;
    // Filled in for denials too: the prefix "gh" picks the credential before any rule is tried.
    EXPECT_EQ(r->credential_id(), cred.id()) << what;
    EXPECT_EQ(r->path_rule_id(), c.rule) << what;
    EXPECT_EQ(r->access(), c.access) << what;
    EXPECT_EQ(r->config_version(), m.configVersion()) << what;
  }

  // The prefix has to match whole path segments: "ghx" begins with "gh" but does not select that
  // credential.
  auto elsewhere = m.checkAuthorization("alpha", "ghx/acme/app", "read").value();
  EXPECT_EQ(elsewhere.error_code(), "NO_MATCHING_GRANT");
  EXPECT_EQ(elsewhere.credential_id(), "") << "no credential has that prefix";
  // An unknown operation is an error of the call, not a denial, so there is no decision to read.
  EXPECT_EQ(m.checkAuthorization("alpha", "gh/acme/app", "push").error().code(), Code::InvalidArgument);
}

TEST_F(GitProxyModelTest, EffectiveAccessListsTheRulesGrantingTheBotsProfiles) {
  // Alpha now belongs to both profiles. Dev brings in app and tools, and ops brings in libs, hence
  // three entries. The expected version is 2 because SetUp assigned beta to ops.
  ASSERT_TRUE(m.assignBot(ops, "alpha", 2));
  auto access = m.effectiveAccess("alpha");
  ASSERT_EQ(access.size(), 3u);
  // The checks by index rely on the list following the order in which SetUp created the rules: app
  // first, libs last.
  EXPECT_EQ(access[0].path_rule_id(), app);
  EXPECT_EQ(access[0].proxy_path_prefix(), "gh");
  EXPECT_EQ(access[0].path_pattern(), "acme/app");
  EXPECT_EQ(access[0].access(), "read");
  EXPECT_EQ(access[0].profile_ids(0), dev);
  EXPECT_EQ(access[2].path_pattern(), "acme/lib-.*");
  EXPECT_EQ(access[2].profile_ids(0), ops);
  EXPECT_TRUE(m.effectiveAccess("gamma").empty());
}

TEST_F(GitProxyModelTest, TheStateFileKeepsEverythingButTheSecret) {
  GitProxyModel loaded;
  // Goes through text and back, as a state file would, so a value that does not survive dumping
  // and parsing fails here.
  ASSERT_TRUE(loaded.loadJson(nlohmann::json::parse(m.toJson().dump())));
  EXPECT_EQ(loaded.toJson(), m.toJson());
  EXPECT_TRUE(loaded.checkAuthorization("beta", "gh/acme/lib-x", "write").value().allowed()) << "regex compiled again";
}

}  // namespace
}  // namespace kelvo::sim
