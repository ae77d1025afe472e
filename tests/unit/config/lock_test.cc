// Saves under the configuration file's lock: one writer at a time across
// processes, a clear error when the lock is held too long, and each save
// applied to the file as it is at that moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "config/config.h"
#include "config/lock.h"
#include "support/lock_holder.h"
#include "support/process.h"

namespace kelvo::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::testing::LockHolder;
using kelvo::testing::readFile;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

TEST(ConfigLock, AnotherHolderMakesTheWaitEndWithTheLockFilesName) {
  TempDir dir;
  const std::string path = dir.str("kelvo/config.yaml");
  auto lockPath = lockPathFor(path);
  ASSERT_TRUE(lockPath);
  EXPECT_EQ(*lockPath, path + ".lock");
  ASSERT_TRUE(lockConfig(kelvo::Context::background(), path, 0s)) << "creates the directory and the lock file";
  EXPECT_EQ(kLockTimeout, 10s) << "how long a command waits unless told otherwise";
  LockHolder holder(*lockPath);

  auto r = lockConfig(kelvo::Context::background(), path, 0s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "timed out after 0s waiting for another kelvo command to release the configuration lock " + *lockPath);
  EXPECT_FALSE(lockImpossible(r.error()));

  // A signal ends the wait at once, long before the time limit.
  auto ctx = kelvo::Context::background().withCancel();
  ctx.cancel();
  r = lockConfig(ctx, path, 1h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);

  // A waiter gets the lock as soon as the holder dies, without a release.
  auto waiter = std::async(std::launch::async, [&] { return lockConfig(kelvo::Context::background(), path); });
  holder.kill();
  EXPECT_TRUE(waiter.get());
}

TEST(ConfigLock, LinksShareTheLockOfTheFileTheyName) {
  TempDir dir;
  fs::create_directory(dir.path() / "dotfiles");
  fs::create_symlink("dotfiles/kelvo.yaml", dir.path() / "config.yaml");
  auto viaLink = lockPathFor(dir.str("config.yaml"));
  auto direct = lockPathFor(dir.str("dotfiles/kelvo.yaml"));
  ASSERT_TRUE(viaLink && direct);
  EXPECT_EQ(*viaLink, dir.str("dotfiles/kelvo.yaml.lock"));
  EXPECT_EQ(*direct, *viaLink);
}

TEST(ConfigUpdate, AppliesTheChangeToTheFileAsItIsNow) {
  TempDir dir;
  const std::string path = dir.str("config.yaml");
  auto stale = LoadConfig(path);  // loaded before another command saved
  ASSERT_TRUE(stale);
  ASSERT_TRUE(update(kelvo::Context::background(), path, [](Config& c) -> Result<void> {
    c.SetContext("a", "http://a", "ta", "ra", Time(), true);
    return {};
  }));
  auto saved = update(kelvo::Context::background(), path, [](Config& c) -> Result<void> {
    c.SetContext("b", "http://b", "tb", "", Time(), false);
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().text();
  auto back = LoadConfig(path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Contexts.size(), 2u) << readFile(path);
  EXPECT_EQ(back->CurrentContext, "a");
  EXPECT_EQ(back->Users[0].user.RefreshToken, "ra");
  EXPECT_EQ(saved->Contexts.size(), 2u) << "the configuration as saved is handed back";

  // A change that fails writes nothing.
  const std::string before = readFile(path);
  auto refused = update(kelvo::Context::background(), path, [](Config& c) { return c.UseContext("missing"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "context \"missing\" not found");
  EXPECT_EQ(readFile(path), before);
}

TEST(ConfigUpdate, ALockHeldTooLongEndsTheSaveAndWritesNothing) {
  TempDir dir;
  const std::string path = dir.str("config.yaml");
  writeFile(path, "current-context: keep\n");
  LockHolder holder(path + ".lock");
  auto ctx = kelvo::Context::background().withCancel();
  ctx.cancel();  // the 10 s limit itself is shown by ConfigLock above
  auto r = update(ctx, path, [](Config& c) -> Result<void> {
    c.CurrentContext = "lost";
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find(path + ".lock"), std::string::npos) << r.error().text();
  EXPECT_EQ(readFile(path), "current-context: keep\n");
}

}  // namespace
}  // namespace kelvo::config
