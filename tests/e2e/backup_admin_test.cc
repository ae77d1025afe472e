// `kelvo backup` and `kelvo admin users list` against kelvo-sim, with the
// requests read back from the simulator's journal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"

namespace {

using kelvo::testing::expectFailure;
using kelvo::testing::ProcResult;
using json = nlohmann::json;

// GoogleTest builds a new fixture object for each test, so user_ holds a token issued for that
// test.
class BackupAdmin : public kelvo::testing::KelvoSimTest {
 protected:
  // Bots install at once, so a backup can be taken right away.
  BackupAdmin() : KelvoSimTest({"--provision-time", "0s"}) {}

  // Takes the token explicitly, so AdminUsersList can run the same command as an administrator and
  // then, through the overload below, as user_.
  ProcResult kelvo(std::vector<std::string> args, const std::string& token) {
    return kelvoAs(token, std::move(args));
  }
  ProcResult kelvo(std::vector<std::string> args) { return kelvo(std::move(args), user_); }

  // The base class is constructed before this initializer runs, so sim_ can already issue tokens
  // here.
  std::string user_ = sim_.issueToken();
};

TEST_F(BackupAdmin, BackupCommandsSendTheirOneField) {
  ASSERT_EQ(kelvo({"bot", "create", "--name", "b1"}).status, 0);

  // --addon-id belongs to the group: accepted everywhere, read by list only.
  auto created = kelvo({"backup", "--addon-id", "a1", "create", "--namespace", "b1", "extra"});
  ASSERT_EQ(created.status, 0) << created.err;
  // The answer to create carries no name, so the name to delete has to come from the listing.
  EXPECT_EQ(json::parse(created.out), json::object());

  auto listed = kelvo({"backup", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  json backups = json::parse(listed.out)["backups"];
  ASSERT_EQ(backups.size(), 1u);
  std::string name = backups[0]["meta"]["name"];

  ASSERT_EQ(kelvo({"backup", "list", "--addon-id", "a1"}).status, 0);
  ASSERT_EQ(kelvo({"backup", "delete", name, "--addon-id", "ignored"}).status, 0);

  // Comparing the whole vector pins the number of requests as well as their fields: neither "a1"
  // nor "extra" reached the body.
  EXPECT_EQ(requests("/kelvo.v1.KelvoService/CreateBackup"),
            std::vector<json>{json::parse(R"({"version":1,"target_namespace":"b1"})")});
  EXPECT_EQ(requests("/kelvo.v1.KelvoService/ListBackups"),
            (std::vector<json>{json::parse(R"({"version":1})"), json::parse(R"({"version":1,"addon_id":"a1"})")}));
  // The value "ignored" must not show up here; delete sends the name and version alone.
  EXPECT_EQ(requests("/kelvo.v1.KelvoService/DeleteBackup"),
            std::vector<json>{json({{"version", 1}, {"name", name}})});
}

TEST_F(BackupAdmin, BackupRefusals) {
  expectFailure(kelvo({"backup", "create"}), "required flag(s) \"namespace\" not set\n");
  expectFailure(kelvo({"backup", "delete"}), "accepts 1 arg(s), received 0\n");
  expectFailure(kelvo({"backup", "delete", "a", "b"}), "accepts 1 arg(s), received 2\n");
  // Has to come before the next command, which does reach the service and would add an entry.
  EXPECT_EQ(json::parse(sim_.control("GET", "journal").body)["entries"].size(), 0u);

  // An explicitly empty namespace goes out as it is; the service judges it.
  expectFailure(kelvo({"backup", "create", "--namespace", ""}), "invalid_argument: target_namespace is required\n");
  // The empty value shows up in the journal as an absent field, so the body is the version alone.
  EXPECT_EQ(requests("/kelvo.v1.KelvoService/CreateBackup"), std::vector<json>{json::parse(R"({"version":1})")});
}

TEST_F(BackupAdmin, AdminUsersList) {
  auto r = kelvo({"admin", "users", "list", "extra", "args"}, sim_.issueToken("admin@kelvo.local"));
  ASSERT_EQ(r.status, 0) << r.err;
  json users = json::parse(r.out)["users"];
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0]["email"], "admin@kelvo.local");
  EXPECT_EQ(users[0]["userNumber"], 1);
  // Read before the refused call below, so the expected list covers the administrator's request
  // alone.
  EXPECT_EQ(requests("/kelvo.v1.AdminService/ListUsers"), std::vector<json>{json::parse(R"({"version":1})")});

  expectFailure(kelvo({"admin", "users", "list"}), "permission_denied: administrator rights are required\n");

  // A group named without a subcommand prints its help on standard output and counts as success.
  auto help = kelvo({"admin", "users"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Manage users"), std::string::npos) << help.out;
}

}  // namespace
