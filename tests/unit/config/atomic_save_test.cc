// The file holds credentials: saving must never leave it half written, never
// open it to others, and must respect how the user set it up.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>

#include "config/config.h"
#include "support/process.h"

namespace kelvo::config {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::readFile;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

// Follows symbolic links and drops the file type bits, keeping permissions plus set-id and sticky
// bits. When stat fails, the zeroed struct yields mode 0, so a comparison with 0600 fails as well.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Lists bare names one level deep, hidden files included, so a leftover temporary file shows up
// whatever it is called. The set makes directory order irrelevant.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Builds a configuration with one cluster, user and context named "dev", to be saved at the given
// path. Tests look for "secret-token" in the file to prove the new content arrived.
Config sample(const std::string& path) {
  Config cfg;
  cfg.customPath = path;
  cfg.SetContext("dev", "http://127.0.0.1:8470", "secret-token", "refresh", Time(), true);
  return cfg;
}

TEST(AtomicSave, NewFileIsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // A umask of 0 removes no permission bits, so 0600 can only come from the save itself. The umask
  // is process-wide and goes back before the first assertion that could leave the test.
  mode_t old = ::umask(0);
  auto saved = sample(dir.str("config.yaml")).Save();
  ::umask(old);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(modeOf(dir.path() / "config.yaml"), 0600u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.yaml"});  // no temporary file left
}

TEST(AtomicSave, AFileOthersCouldReadBecomesOwnerOnlyInADirectoryLeftAsItWas) {
  TempDir dir;
  fs::create_directory(dir.path() / "kelvo");
  ASSERT_EQ(::chmod((dir.path() / "kelvo").c_str(), 0700), 0);
  auto path = dir.path() / "kelvo" / "config.yaml";
  writeFile(path, "old: content that is longer than nothing\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(sample(path.string()).Save().has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.path() / "kelvo"), 0700u) << "an existing directory is never widened";
  EXPECT_NE(readFile(path).find("secret-token"), std::string::npos);
  EXPECT_EQ(entries(dir.path() / "kelvo"), std::set<std::string>{"config.yaml"});
}

TEST(AtomicSave, SymbolicLinkKeepsPointingAtTheReplacedFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "dotfiles");
  auto real = dir.path() / "dotfiles" / "kelvo.yaml";
  writeFile(real, "old\n");
  // The target starts readable by its group, so the 0600 expected later shows that the mode is
  // tightened through the link too.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  auto link = dir.path() / "config.yaml";
  fs::create_symlink("dotfiles/kelvo.yaml", link);  // relative, as users usually make them

  ASSERT_TRUE(sample(link.string()).Save().has_value());
  // Renaming a new file over the link's own path would leave a regular file here and the old
  // content in dotfiles.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "dotfiles/kelvo.yaml");
  EXPECT_NE(readFile(real).find("secret-token"), std::string::npos);
  EXPECT_EQ(modeOf(real), 0600u);
  EXPECT_EQ(entries(dir.path() / "dotfiles"), std::set<std::string>{"kelvo.yaml"});

  auto back = LoadConfig(link.string());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->CurrentContext, "dev");
}

TEST(AtomicSave, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  auto path = dir.path() / "config.yaml";
  const std::string old = "apiVersion: v1\nkind: Config\ncurrent-context: keep\n";
  writeFile(path, old);
  Config cfg = sample(path.string());
  // With a 64 KiB token the output cannot fit under the 4096-byte limit set below, so the write
  // must fail.
  cfg.Users[0].user.Token = std::string(64 * 1024, 't');

  // Writes past this size fail with EFBIG, as a full disk would fail them.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit drops. The hard limit stays, which lets an unprivileged process raise the
  // soft one again after the save.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = cfg.Save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("write ")) << r.error().text();
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.yaml"});
}

TEST(AtomicSave, ADirectoryInTheWayIsAnErrorAndStaysUntouched) {
  TempDir dir;
  // The inner directory makes config.yaml non-empty, so its survival shows that nothing was
  // cleared away to make room.
  fs::create_directories(dir.path() / "config.yaml" / "inner");
  auto r = sample(dir.str("config.yaml")).Save();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "config.yaml" / "inner"));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.yaml"});
}

}  // namespace
}  // namespace kelvo::config

namespace kelvo::config {
namespace {

// A save killed before its rename leaves its temporary file, a copy of the
// tokens; a later save removes it once its writer is gone, and only then.
TEST(AtomicSave, AnAbandonedTemporaryFileIsRemovedByTheNextSave) {
  TempDir dir;
  const pid_t gone = ::fork();
  // The child ends at once and is reaped by the parent, which leaves a process id with no running
  // owner. _exit skips the exit handlers and stream buffers inherited from the test program.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The names hold the target file, the writer's process id and a suffix. Each of the other three
  // differs from this one in a single respect: age, a living writer, or the target file.
  const std::string abandoned = ".config.yaml.tmp-" + std::to_string(gone) + "-aaaaaa";
  const std::string justWritten = ".config.yaml.tmp-" + std::to_string(gone) + "-bbbbbb";
  const std::string running = ".config.yaml.tmp-" + std::to_string(::getppid()) + "-cccccc";
  const std::string otherFile = ".other.yaml.tmp-" + std::to_string(gone) + "-dddddd";
  for (const auto& name : {abandoned, justWritten, running, otherFile}) writeFile(dir.path() / name, "token: t\n");
  // Backdating by 60 seconds covers all but justWritten, which keeps its fresh modification time
  // and must therefore survive although its writer is gone.
  const timespec aMinuteAgo[2] = {{.tv_sec = ::time(nullptr) - 60, .tv_nsec = 0}, {.tv_sec = ::time(nullptr) - 60, .tv_nsec = 0}};
  for (const auto& name : {abandoned, running, otherFile})
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / name).c_str(), aMinuteAgo, 0), 0);

  ASSERT_TRUE(sample(dir.str("config.yaml")).Save());
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"config.yaml", justWritten, running, otherFile}));
}

}  // namespace
}  // namespace kelvo::config
