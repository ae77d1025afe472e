// An SSH jump host addon: its keys under optimistic concurrency, the bots
// assigned to it, and the guidance for reaching one.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/model/ssh_public_key.h"
#include "sim/model/world.h"

namespace kelvo::sim {
namespace {

using namespace std::chrono_literals;
namespace v1 = kelvo::v1;

const std::string kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJDpm+/Xfl/v/ngniJq1F7SDo7vDIXTnOkxI3/5mH5GO dev@laptop";
const std::string kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGe3lj6BAs+MlAl49K3Ti+kTrdVZqSHXTwGEyLEEN0wL"
    "AH75/11sU7PvjM41r9Rd40ZdaRwEBSW2aHlbCTbmcDs= ci key";

v1::SSHKey keyIn(const std::string& name, const std::string& line, const std::string& id = "", int64_t version = 0) {
  v1::SSHKey k;
  k.set_id(id);
  k.set_version(version);
  k.set_name(name);
  k.set_public_key(line);
  return k;
}

TEST(SshJumpHostModelTest, KeysChangeOnlyAtTheVersionTheCallerRead) {
  SshJumpHostModel m;
  EXPECT_EQ(m.configVersion(), 1);
  auto added = m.createKey(keyIn("laptop", kEd25519, "key-mine", 7));
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_TRUE(added->id().starts_with("key-")) << "the service names keys";
  EXPECT_NE(added->id(), "key-mine");
  EXPECT_EQ(added->version(), 1);
  EXPECT_EQ(added->key_type(), "ssh-ed25519");
  EXPECT_EQ(added->fingerprint(), "SHA256:/720cQS9FnR+a13P5RrDaOPvM5GcviaRRUAEdx60SXY");
  EXPECT_EQ(added->comment(), "dev@laptop");
  EXPECT_EQ(m.configVersion(), 2);
  const std::string id = added->id();

  auto again = m.createKey(keyIn("same key", kEd25519));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), Code::AlreadyExists);
  EXPECT_EQ(m.createKey(keyIn("", kEcdsa)).error().code(), Code::InvalidArgument) << "a key needs a name";

  auto stale = m.updateKey(keyIn("ci", kEcdsa, id, 0));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(),
            "aborted: version conflict on SSH key \"" + id + "\": expected version 0, current version 1");
  auto replaced = m.updateKey(keyIn("ci", kEcdsa, id, 1));
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(replaced->version(), 2);
  EXPECT_EQ(replaced->key_type(), "ecdsa-sha2-nistp256");
  EXPECT_EQ(m.key(id)->name(), "ci");
  EXPECT_EQ(m.configVersion(), 3);
  EXPECT_EQ(m.updateKey(keyIn("x", kEd25519, "key-none", 1)).error().code(), Code::NotFound);

  EXPECT_EQ(m.deleteKey(id, 1).error().code(), Code::Aborted);
  EXPECT_EQ(m.configVersion(), 3) << "a refused change changes nothing";
  ASSERT_TRUE(m.deleteKey(id, 2));
  EXPECT_TRUE(m.keys().empty());
  EXPECT_EQ(m.configVersion(), 4);
  EXPECT_EQ(m.key(id).error().code(), Code::NotFound);
}

class SshJumpHostWorldTest : public ::testing::Test {
 protected:
  SimClock clock = SimClock::manual(std::chrono::sys_days{std::chrono::year{2026} / 10 / 20});
  World world{clock, WorldOptions{.provision_time = 3000ms, .delete_time = 2000ms}};
  const User& dev = *world.users().byEmail(kDefaultUserEmail);

  std::string addon(const char* source, std::map<std::string, std::string> params = {}) {
    v1::CreateAddonRequest r;
    r.set_source_ref(source);
    for (const auto& [k, v] : params) (*r.mutable_parameters())[k] = v;
    auto a = world.createAddon(dev, r);
    EXPECT_TRUE(a) << a.error().text();
    return a.value_or(v1::Addon{}).meta().name();
  }
  v1::Bot bot(const std::string& name) {
    v1::CreateBotRequest r;
    r.set_name(name);
    auto b = world.createBot(dev, r);
    EXPECT_TRUE(b) << b.error().text();
    return b.value_or(v1::Bot{});
  }
  Result<v1::GetSSHConnectionGuideResponse> guide(const std::string& jump, const std::string& b) {
    TRY(SshJumpHostModel * m, world.addonModel<SshJumpHostModel>(dev, jump));
    TRY(v1::Addon a, world.liveAddonRecord(dev, jump));
    TRY(v1::Bot found, world.botByNameOrUid(dev, b));
    return m->connectionGuide(a, found);
  }
};

TEST_F(SshJumpHostWorldTest, AssignedBotsAreReachableAndGuided) {
  const std::string jump = addon("ssh-jumphost");
  const v1::Bot demo = bot("demo");
  bot("other");

  auto unassigned = guide(jump, "demo");
  ASSERT_FALSE(unassigned);
  EXPECT_EQ(unassigned.error().text(),
            "failed_precondition: bot \"demo\" is not assigned to SSH jump host \"" + jump + "\"; assign it first");

  ASSERT_TRUE(world.assignAddon(dev, demo.meta().uid(), jump)) << "by UID";
  ASSERT_TRUE(world.assignAddon(dev, "demo", jump)) << "again, by name: nothing changes";
  v1::Bot stored = world.getBot(dev, "demo", "").value();
  ASSERT_EQ(stored.addons_size(), 1) << "the assignment lives on the bot";
  EXPECT_EQ(stored.addon_statuses().at(jump), "Assigned");
  EXPECT_EQ(world.addonModel<SshJumpHostModel>(dev, jump).value()->configVersion(), 1)
      << "assignments leave the key configuration's version alone";
  ASSERT_EQ(world.botsAssignedTo(dev, jump).size(), 1u);

  auto g = guide(jump, "demo");
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->status(), "JumpHostNotReady") << "the install has not finished";
  EXPECT_EQ(g->hostname(), jump + ".ssh.kelvo.local");
  EXPECT_EQ(g->port(), 2222);
  EXPECT_EQ(g->username(), "jump");
  EXPECT_EQ(g->target(), "demo.demo.svc.cluster.local");
  EXPECT_EQ(g->command(), "ssh -J jump@" + jump + ".ssh.kelvo.local:2222 bot@demo.demo.svc.cluster.local");
  std::string host_key = world.addonModel<SshJumpHostModel>(dev, jump).value()->hostKey();
  EXPECT_EQ(g->known_hosts_command(), "echo '[" + jump + ".ssh.kelvo.local]:2222 " + host_key + "' >> ~/.ssh/known_hosts");
  ASSERT_EQ(g->host_key_fingerprints_size(), 1);
  EXPECT_EQ(g->host_key_fingerprints(0), parseSshPublicKey(host_key)->fingerprint)
      << "the fingerprint a person compares is the key the known_hosts line pins";
  EXPECT_TRUE(g->target_known_hosts_command().starts_with("echo 'demo.demo.svc.cluster.local ssh-ed25519 AAAA"));
  clock.advance(3s);
  EXPECT_EQ(guide(jump, "demo")->status(), "Ready");

  // The addon's port parameter moves the address.
  const std::string custom = addon("ssh-jumphost", {{"port", "22"}});
  ASSERT_TRUE(world.assignAddon(dev, "demo", custom));
  auto on22 = guide(custom, "demo");
  ASSERT_TRUE(on22) << on22.error().text();
  EXPECT_EQ(on22->port(), 22);
  EXPECT_TRUE(on22->known_hosts_command().starts_with("echo '" + custom + ".ssh.kelvo.local ssh-ed25519 "))
      << "known_hosts names port 22 without brackets";

  EXPECT_EQ(world.deleteAddon(dev, jump).error().code(), Code::FailedPrecondition) << "still assigned";
  ASSERT_TRUE(world.unassignAddon(dev, "demo", jump));
  ASSERT_TRUE(world.unassignAddon(dev, "demo", jump)) << "unassigning twice changes nothing";
  EXPECT_TRUE(world.botsAssignedTo(dev, jump).empty());
  EXPECT_EQ(guide(jump, "demo").error().code(), Code::FailedPrecondition);
}

TEST_F(SshJumpHostWorldTest, AssignmentRules) {
  const std::string jump = addon("ssh-jumphost"), git = addon("git-proxy");
  bot("leaving");
  clock.advance(3s);
  ASSERT_TRUE(world.deleteBot(dev, "leaving", ""));
  struct Case {
    std::string why, addon, bot;
    Code code;
  } cases[] = {
      {"unknown bot", jump, "nobody", Code::NotFound},
      {"no bot", jump, "", Code::InvalidArgument},
      {"unknown addon", "nowhere", "leaving", Code::NotFound},
      {"bot being deleted", jump, "leaving", Code::FailedPrecondition},
  };
  for (const auto& c : cases) EXPECT_EQ(world.assignAddon(dev, c.bot, c.addon).error().code(), c.code) << c.why;

  auto other = world.addonModel<SshJumpHostModel>(dev, git);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "failed_precondition: addon \"" + git + "\" is not an SSH jump host");
}

TEST_F(SshJumpHostWorldTest, KeysAndHostKeySurviveTheStateFile) {
  const std::string jump = addon("ssh-jumphost");
  SshJumpHostModel* m = world.addonModel<SshJumpHostModel>(dev, jump).value();
  v1::SSHKey k = m->createKey(keyIn("laptop", kEd25519)).value();
  ASSERT_TRUE(m->updateKey(keyIn("laptop", kEd25519, k.id(), 1)));
  world.markChanged();

  World restored(clock, WorldOptions{});
  ASSERT_TRUE(restored.loadJson(nlohmann::json::parse(world.toJson().dump())));
  SshJumpHostModel* back = restored.addonModel<SshJumpHostModel>(*restored.users().byEmail(kDefaultUserEmail), jump).value();
  EXPECT_EQ(back->hostKey(), m->hostKey());
  EXPECT_EQ(back->configVersion(), 3);
  ASSERT_EQ(back->keys().size(), 1u);
  EXPECT_EQ(back->keys()[0].SerializeAsString(), m->keys()[0].SerializeAsString());
}

}  // namespace
}  // namespace kelvo::sim
