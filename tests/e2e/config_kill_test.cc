// A command killed at any moment of a save (SIGKILL: no handler, no
// unwinding) never leaves the configuration broken, emptied or readable by
// others: the file is the one before the save or the one after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#include "config/config.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// A few rounds in CI; KELVO_KILL_ROUNDS runs more by hand.
int rounds() {
  const char* v = std::getenv("KELVO_KILL_ROUNDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 20;
}

// Its status once ended; what it printed (a line or two, within the pipe's
// buffer) is dropped.
int reap(const kelvo::testing::Spawned& p) {
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  for (int fd : {p.in, p.out, p.err}) ::close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  return reap(kelvo::testing::spawnProcess(argv, env));
}

TEST(ConfigKill, ASaveKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  kelvo::testing::TempDir home;
  const std::string path = home.str("config.yaml");
  const std::map<std::string, std::string> env = {{"HOME", home.str()}, {"KELVO_CONFIG", path},
                                                  {"KELVO_BASE_URL", "http://127.0.0.1:1"}};
  auto setContext = [&](int i) {
    return std::vector<std::string>{kelvo::testing::kelvoBin(), "auth", "set-context", "ctx-" + std::to_string(i)};
  };
  // How long one save takes here, so that the kills fall all over it.
  ASSERT_EQ(runToEnd(setContext(0), env), 0);
  auto start = Clock::now();
  ASSERT_EQ(runToEnd(setContext(1), env), 0);
  const auto oneRun = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, oneRun.count() * 3 / 2);
  int broken = 0, emptied = 0, widened = 0, killed = 0, leftovers = 0;
  std::size_t contexts = 2;
  const int n = rounds();
  for (int i = 2; i < n + 2; ++i) {
    auto p = kelvo::testing::spawnProcess(setContext(i), env);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(p.pid, SIGKILL);
    killed += reap(p) == 128 + SIGKILL ? 1 : 0;

    auto cfg = kelvo::config::LoadConfig(path);
    if (!cfg) {
      ++broken;
      ADD_FAILURE() << "round " << i << ": " << cfg.error().text();
      continue;
    }
    // The save either happened whole or not at all.
    if (cfg->Contexts.size() != contexts && cfg->Contexts.size() != contexts + 1) {
      ++emptied;
      ADD_FAILURE() << "round " << i << ": " << cfg->Contexts.size() << " contexts, " << contexts << " before";
    }
    contexts = cfg->Contexts.size();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) {
      ++widened;
      ADD_FAILURE() << "round " << i << ": mode " << std::oct << (st.st_mode & 0777);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    leftovers += entry.path().filename().string().find(".tmp-") != std::string::npos ? 1 : 0;
  const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("%d rounds, %d killed before their end, %zu saves completed; broken %d, emptied %d, widened %d; "
              "%d temporary files left behind; one save %lld us; %lld ms in all\n",
              n, killed, contexts - 2, broken, emptied, widened, leftovers, static_cast<long long>(oneRun.count()),
              static_cast<long long>(total.count()));
  EXPECT_EQ(broken + emptied + widened, 0);
}

}  // namespace
