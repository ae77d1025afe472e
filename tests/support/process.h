#pragma once
// Runs a program the way a user would, for end-to-end tests: with a clean
// environment (only PATH plus what the test gives), optional standard input,
// and its standard output, standard error and exit status captured.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvo::testing {

struct ProcResult {
  int status = -1;   // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProcOptions {
  std::vector<std::string> argv;               // argv[0] is the program path
  std::map<std::string, std::string> env;      // added to PATH
  std::string input;                           // written to standard input, then closed
  std::chrono::milliseconds timeout{60000};    // killed after this
};

ProcResult runProcess(const ProcOptions& opts);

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
