#pragma once
// Runs a program the way a user would, for end-to-end tests: with a clean
// environment (only PATH plus what the test gives), optional standard input,
// and its standard output, standard error and exit status captured.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelvo::testing {

// A program's argv and envp as exec takes them, made before a fork or spawn
// (after a fork only calls safe in a copy of a threaded process may run).
// The environment is clean: PATH (the test's own unless `env` names one)
// plus what the test gives.
class ExecArgs {
 public:
  ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  char* const* argv() { return argPtrs_.data(); }
  char* const* envp() { return envPtrs_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argPtrs_, envPtrs_;
};

struct ProcResult {
  int status = -1;   // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long peakRssKiB = 0;  // the most memory the program held at once (resident)
};

struct ProcOptions {
  std::vector<std::string> argv;               // argv[0] is the program path
  std::map<std::string, std::string> env;      // added to PATH
  std::string input;                           // written to standard input, then closed
  std::chrono::milliseconds timeout{60000};    // killed after this
};

ProcResult runProcess(const ProcOptions& opts);

// Which standard streams of a background process are pipes to the test; the
// others are inherited from it.
struct SpawnPipes {
  bool in = true;
  bool out = true;
  bool err = true;
};

// A process started in the background. The test owns the pipe ends it asked
// for (the others are -1), reads and writes them as the program runs, and
// reaps the process itself.
struct Spawned {
  pid_t pid = -1;
  int in = -1;   // write end of its standard input
  int out = -1;  // read end of its standard output
  int err = -1;  // read end of its standard error
};

// Starts argv[0] as a user would start it: environment PATH plus `env`,
// default signal handling and an empty signal mask whatever the test runner
// set up. Every pipe end is close-on-exec, so later children do not hold
// them open. Throws std::runtime_error when the program cannot be started.
Spawned spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     SpawnPipes pipes = {});

// The kelvo binary under test (from the KELVO_BIN environment variable).
std::string kelvoBin();

// A temporary directory removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& sub = "") const { return sub.empty() ? path_.string() : (path_ / sub).string(); }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

}  // namespace kelvo::testing
