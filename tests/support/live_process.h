#pragma once
// A program running in the background with its standard input open, so a
// test can act on what it prints, or on what the simulator sees it do, while
// it runs, and then collect its result.

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/process.h"

namespace kelvo::testing {

class LiveProcess {
 public:
  // Starts argv[0] as spawnProcess() does, with all three streams piped.
  LiveProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  // Kills the program if it still runs.
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  // Everything printed so far, once it contains `text` (or the time is up).
  std::string waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything printed so far, once `re` matches in it (or the time is up).
  std::string waitForMatch(const std::regex& re, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void write(const std::string& s);
  void signal(int sig);
  pid_t pid() const { return pid_; }

  // Closes standard input (unless told not to), reads the rest and reaps the
  // process; one that does not end in time is killed (status 128 + 9).
  ProcResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30), bool closeInput = true);

 private:
  using Clock = std::chrono::steady_clock;
  // Reads what is ready before `deadline`; false when nothing more can come.
  bool pump(Clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

}  // namespace kelvo::testing
