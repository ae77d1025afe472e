// Creating, switching, removing contexts and storing refreshed tokens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/config.h"
#include "env_guard.h"
#include "support/process.h"

namespace kelvo::config {
namespace {

using kelvo::testing::TempDir;

// Two different non-zero times, so a test can tell a replaced expiry from a kept one. A zero Time
// passed to an update means that the saved expiry stays.
const Time kT1(std::chrono::sys_days(std::chrono::year(2030) / 1 / 1));
const Time kT2(std::chrono::sys_days(std::chrono::year(2031) / 1 / 1));

// Works for clusters, users and contexts alike, since each has a Name. Order and duplicates are
// preserved, so comparisons also check positions.
std::vector<std::string> names(const auto& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Name);
  return out;
}

TEST(SetContext, EmptyNameIsDerivedFromTheBaseURLAndBecomesCurrent) {
  // With the variables cleared, the caller's own KELVO_BASE_URL or similar settings cannot change
  // the result.
  testing::EnvGuard env;
  Config cfg;
  // The trailing slash is dropped from the saved server, and the host alone, "api.example.com",
  // names the cluster, the user and the context.
  cfg.SetContext("", "https://api.example.com/", "tok", "ref", kT1, false);
  ASSERT_EQ(cfg.Clusters.size(), 1u);
  EXPECT_EQ(cfg.Clusters[0].Name, "api.example.com");
  EXPECT_EQ(cfg.Clusters[0].cluster.Server, "https://api.example.com");
  ASSERT_EQ(cfg.Users.size(), 1u);
  EXPECT_EQ(cfg.Users[0].Name, "api.example.com");
  EXPECT_EQ(cfg.Users[0].user.Token, "tok");
  EXPECT_EQ(cfg.Users[0].user.RefreshToken, "ref");
  EXPECT_EQ(cfg.Users[0].user.Expiry, kT1);
  ASSERT_EQ(cfg.Contexts.size(), 1u);
  EXPECT_EQ(cfg.Contexts[0].Name, "api.example.com");
  EXPECT_EQ(cfg.Contexts[0].context.Cluster, "api.example.com");
  EXPECT_EQ(cfg.Contexts[0].context.User, "api.example.com");
  // The last argument was false, yet the context becomes current because none was set before.
  EXPECT_EQ(cfg.CurrentContext, "api.example.com");
}

TEST(SetContext, UpdatingKeepsSavedValuesThatAreNotReplaced) {
  testing::EnvGuard env;
  // This value matters only when SetContext gets an empty URL, as in the third call; explicit URLs
  // win over it. Its trailing slash is dropped as well.
  env.set("KELVO_BASE_URL", "http://from-env/");
  Config cfg;
  cfg.SetContext("a", "http://one", "tok1", "ref1", kT1, false);
  cfg.SetContext("b", "http://two", "", "", Time(), false);
  EXPECT_EQ(cfg.CurrentContext, "a");  // only the first became current by itself

  // Empty tokens and a zero expiry keep what is saved; the server changes.
  cfg.SetContext("a", "", "", "", Time(), false);
  EXPECT_EQ(cfg.Clusters[0].cluster.Server, "http://from-env");
  EXPECT_EQ(cfg.Users[0].user.Token, "tok1");
  EXPECT_EQ(cfg.Users[0].user.RefreshToken, "ref1");
  EXPECT_EQ(cfg.Users[0].user.Expiry, kT1);

  // Each credential is judged by itself: the non-empty token and the non-zero expiry are replaced,
  // while the empty refresh token leaves "ref1" in place.
  cfg.SetContext("a", "http://three", "tok2", "", kT2, false);
  EXPECT_EQ(cfg.Users[0].user.Token, "tok2");
  EXPECT_EQ(cfg.Users[0].user.RefreshToken, "ref1");
  EXPECT_EQ(cfg.Users[0].user.Expiry, kT2);

  cfg.SetContext("b", "http://two", "", "", Time(), true);
  EXPECT_EQ(cfg.CurrentContext, "b");
  // Five calls leave two entries in each list, in the order of their creation: an update edits in
  // place. Context "b" has a user entry although its tokens were empty.
  EXPECT_EQ(names(cfg.Contexts), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(cfg.Clusters), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(cfg.Users), (std::vector<std::string>{"a", "b"}));
}

TEST(SetContext, RepointsAnExistingContextAtItsOwnEntriesAndUpdatesOnlyTheFirstDuplicate) {
  testing::EnvGuard env;
  Config cfg;
  // Two clusters share the name, and the context below points at neither. The update must change
  // the first cluster, leave the second, and correct both references.
  cfg.Clusters = {{"a", {"http://old"}}, {"a", {"http://dup"}}};
  cfg.Contexts = {{"a", {"other", "someone"}}};
  cfg.SetContext("a", "http://new", "", "", Time(), false);
  EXPECT_EQ(cfg.Clusters[0].cluster.Server, "http://new");
  EXPECT_EQ(cfg.Clusters[1].cluster.Server, "http://dup");
  EXPECT_EQ(cfg.Contexts[0].context.Cluster, "a");
  EXPECT_EQ(cfg.Contexts[0].context.User, "a");
  ASSERT_EQ(cfg.Users.size(), 1u);  // a user entry of the context's name is added
  EXPECT_EQ(cfg.Users[0].Name, "a");
}

TEST(UseContext, SwitchesOnlyToAKnownContext) {
  Config cfg;
  cfg.Contexts = {{"a", {"a", "a"}}, {"b", {"b", "b"}}};
  cfg.CurrentContext = "a";
  ASSERT_TRUE(cfg.UseContext("b").has_value());
  EXPECT_EQ(cfg.CurrentContext, "b");
  // Names are matched with case, so "B" does not find "b", and the failed switch leaves the
  // current context alone.
  auto r = cfg.UseContext("B");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "context \"B\" not found");
  EXPECT_EQ(cfg.CurrentContext, "b");
}

TEST(RemoveContext, RemovesEntriesOfThatNameAndMovesCurrent) {
  Config cfg;
  cfg.CurrentContext = "a";
  cfg.Clusters = {{"a", {"x"}}, {"shared", {"y"}}, {"b", {"z"}}};
  cfg.Users = {{"shared", {}}, {"a", {}}, {"b", {}}};
  // Two contexts are called "a" and are not adjacent, so removal has to go through the whole list.
  // The first points at "shared", which tells removal by name from removal by reference.
  cfg.Contexts = {{"a", {"shared", "shared"}}, {"b", {"b", "b"}}, {"a", {"a", "a"}}, {"c", {"c", "c"}}};

  ASSERT_TRUE(cfg.RemoveContext("a").has_value());
  EXPECT_EQ(names(cfg.Contexts), (std::vector<std::string>{"b", "c"}));
  // Entries the removed context pointed at stay; only the name goes.
  EXPECT_EQ(names(cfg.Clusters), (std::vector<std::string>{"shared", "b"}));
  EXPECT_EQ(names(cfg.Users), (std::vector<std::string>{"shared", "b"}));
  // Removing the current context selects the first one left: with b and c remaining, that is b.
  EXPECT_EQ(cfg.CurrentContext, "b");

  ASSERT_TRUE(cfg.RemoveContext("c").has_value());
  EXPECT_EQ(cfg.CurrentContext, "b");  // not the current one: unchanged
  ASSERT_TRUE(cfg.RemoveContext("b").has_value());
  // Without any context left there is nothing to select, so the current name becomes empty instead
  // of keeping a removed one.
  EXPECT_EQ(cfg.CurrentContext, "");
  EXPECT_TRUE(cfg.Contexts.empty());
}

TEST(RemoveContext, UnknownNameChangesNothing) {
  Config cfg;
  cfg.CurrentContext = "a";
  cfg.Clusters = {{"x", {"s"}}};
  cfg.Users = {{"x", {}}};
  cfg.Contexts = {{"a", {"x", "x"}}};
  auto r = cfg.RemoveContext("x");  // a cluster and user of that name are not enough
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "context \"x\" not found");
  EXPECT_EQ(cfg.Clusters.size(), 1u);
  EXPECT_EQ(cfg.Users.size(), 1u);
  EXPECT_EQ(cfg.Contexts.size(), 1u);
  EXPECT_EQ(cfg.CurrentContext, "a");
}

TEST(UpdateTokens, UpdatesTheUserTheContextNamesAndSaves) {
  TempDir dir;
  Config cfg;
  cfg.customPath = dir.str("config.yaml");
  cfg.Contexts = {{"ctx", {"ctx", "alice"}}};
  // The user "ctx" is a decoy with the same name as the context. The context refers to "alice", so
  // an update that looked users up by context name would change the wrong entry.
  cfg.Users = {{"ctx", {"untouched", "", Time()}}, {"alice", {"old", "oldref", kT1}}};

  ASSERT_TRUE(cfg.UpdateTokens("ctx", "new", "", kT2).has_value());
  EXPECT_EQ(cfg.Users[0].user.Token, "untouched");
  EXPECT_EQ(cfg.Users[1].user.Token, "new");
  // An empty refresh token means that none was issued, so the saved one stays usable.
  EXPECT_EQ(cfg.Users[1].user.RefreshToken, "oldref");
  EXPECT_EQ(cfg.Users[1].user.Expiry, kT2);

  // The access token is replaced even by an empty one.
  ASSERT_TRUE(cfg.UpdateTokens("ctx", "", "newref", Time()).has_value());
  EXPECT_EQ(cfg.Users[1].user.Token, "");
  EXPECT_EQ(cfg.Users[1].user.RefreshToken, "newref");
  // The zero expiry passed in the second call does not erase the one stored by the first.
  EXPECT_EQ(cfg.Users[1].user.Expiry, kT2);

  // No such context: a user entry of that name is added.
  ASSERT_TRUE(cfg.UpdateTokens("ghost", "g", "gr", kT1).has_value());
  ASSERT_EQ(cfg.Users.size(), 3u);
  EXPECT_EQ(cfg.Users[2].Name, "ghost");

  // Reading the file again shows that the updates reached the disk and not only the object in
  // memory.
  auto loaded = LoadConfig(cfg.customPath);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  ASSERT_EQ(loaded->Users.size(), 3u);
  EXPECT_EQ(loaded->Users[1].user.RefreshToken, "newref");
  EXPECT_EQ(loaded->Users[2].user.Token, "g");
}

TEST(UpdateTokens, ASaveErrorIsReturnedAfterTheUpdateInMemory) {
  TempDir dir;
  kelvo::testing::writeFile(dir.path() / "file", "x");
  Config cfg;
  cfg.customPath = dir.str("file/config.yaml");  // a regular file where a directory should be
  auto r = cfg.UpdateTokens("ctx", "tok", "", Time());
  ASSERT_FALSE(r.has_value());
  // The new token is kept in memory when the save fails, so the object can be ahead of the file
  // after an error. The entry exists because "ctx" was unknown and a user of that name was added.
  EXPECT_EQ(cfg.Users.at(0).user.Token, "tok");
}

}  // namespace
}  // namespace kelvo::config
