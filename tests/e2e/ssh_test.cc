// `kelvo addon ssh` against kelvo-sim: keys added from a flag and from a
// file, checked and fingerprinted by the service, replaced and removed under
// their versions; a bot made reachable, with the guidance to reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "addon_story.h"

namespace {

using json = nlohmann::json;

// One story follows an SSH key on an addon through the command line: added, replaced, kept from a
// stale delete, then removed, with a bot assigned and unassigned on the way. The steps share one
// addon, one key id and a version that grows, so their order matters. Checks look at what the
// command answers and at the request the simulator received.
constexpr const char* kLaptop = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIF7sDcQZqoM3v3JfAm/anHjByxxkLur/nW4REvN3g+lC";
// Belongs to kLaptop: a different key there needs a new value here. The comment after a key is not
// part of what is hashed.
constexpr const char* kLaptopFingerprint = "SHA256:3qbS2LJAPpDuuwCmPaN1jzp1GNPY8sgCeWlIcg0fKDs";
constexpr const char* kDesktop = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGhpPQKrT7sjMbjMOZFTIuSOYfBtTRsx59GZEyAoV7yK";

class SSHJumpHost : public kelvo::testing::AddonStory {};

TEST_F(SSHJumpHost, KeysAssignmentsAndGuidance) {
  const std::string addon = createAddon("ssh-jumphost");
  createBot("b1");

  json added = ok({"addon", "ssh", "key", "add", addon, "--name", "laptop", "--public-key",
                   std::string("  ") + kLaptop + " me@laptop \n"});
  ASSERT_TRUE(added.is_object());
  const std::string id = added["key"]["id"];
  EXPECT_EQ(added["key"]["fingerprint"], kLaptopFingerprint);
  EXPECT_EQ(added["key"]["keyType"], "ssh-ed25519");
  EXPECT_EQ(added["key"]["comment"], "me@laptop");
  // The whole object is compared, so an extra field would fail. It also shows the outer spaces and
  // line end trimmed before sending.
  EXPECT_EQ(requests("CreateSSHKey").back()["key"],
            json({{"name", "laptop"}, {"public_key", std::string(kLaptop) + " me@laptop"}}))
      << "version 0 and no id";

  // The complaint is about the flags and not the missing file, so the pair is checked first.
  EXPECT_EQ(refused({"addon", "ssh", "keys", "add", addon, "--name", "x", "--public-key", kLaptop,
                     "--public-key-file", "/nonexistent"}),
            "exactly one of --public-key or --public-key-file is required\n");
  std::string bad = refused({"addon", "ssh", "key", "add", addon, "--name", "x", "--public-key", "ssh-ed25519 AAAA"});
  EXPECT_EQ(bad.rfind("invalid_argument: ", 0), 0u) << bad;

  // The Windows line end must be gone from the key that is sent, checked below.
  std::string file = secretFile("desktop.pub", std::string(kDesktop) + "\r\n", 0644);
  json replaced = ok({"addon", "ssh", "key", "replace", addon, id, "--name", "desktop", "--public-key-file", file,
                      "--version", "1"});
  EXPECT_EQ(replaced["key"]["version"], "2");
  EXPECT_EQ(requests("UpdateSSHKey").back()["key"]["id"], id);
  EXPECT_EQ(requests("UpdateSSHKey").back()["key"]["public_key"], kDesktop);
  // The replacement moved the key from version 1 to 2, so version 1 is refused and the key stays
  // for the removal below.
  std::string stale = refused({"addon", "ssh", "key", "delete", addon, id, "--version", "1"});
  EXPECT_EQ(stale, "aborted: version conflict on SSH key \"" + id + "\": expected version 1, current version 2\n");

  ok({"addon", "ssh", "assignment", "assign", addon, "b1"});
  json reachable = ok({"addon", "ssh", "reachable", addon});
  EXPECT_NE(reachable.dump().find("b1"), std::string::npos) << reachable;
  json guide = ok({"addon", "ssh", "connection", addon, "b1"});
  EXPECT_NE(guide.dump().find("ssh -J"), std::string::npos) << guide;

  ok({"addon", "ssh", "assignment", "unassign", addon, "b1"});
  json removed = ok({"addon", "ssh", "key", "remove", addon, id, "--version", "2"});
  EXPECT_TRUE(removed.contains("mutation")) << removed;
  EXPECT_EQ(requests("DeleteSSHKey").back(), json({{"addon_name", addon}, {"key_id", id}, {"version", "2"}}));
  // An absent "keys" field counts as an empty list.
  EXPECT_TRUE(ok({"addon", "ssh", "key", "list", addon}).value("keys", json::array()).empty());
}

}  // namespace
