#pragma once
// A program on a pseudo-terminal, driven as a person at a keyboard drives it:
// keys are typed into the terminal and what the program draws is read back
// as it comes. Tests wait for what they expect to appear, with a deadline,
// never for a fixed time.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace kelvo::testing {

class PtySession {
 public:
  // Starts argv[0] (an absolute path) on a new terminal of `columns` x 40,
  // in its own session, with the environment PATH plus `env` (whose PATH
  // wins) and default signal handling. Throws std::runtime_error when it
  // cannot start.
  PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             unsigned short columns = 200);
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void type(std::string_view keys);
  // Whether `text` appears in what was drawn from offset `from` on, read
  // until it does or `timeout` passes.
  bool waitFor(std::string_view text, size_t from = 0, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything drawn so far; its size marks where later output starts.
  const std::string& output() const { return out_; }
  // The terminal's modes as the program left them (its raw mode, say), and
  // a wait until they leave canonical mode, reading what is drawn meanwhile.
  termios mode() const;
  bool waitRaw(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Gives the terminal a new size, as a user who resizes the window does.
  void resize(unsigned short rows, unsigned short columns);
  pid_t pid() const { return pid_; }
  // Reads until the program ends and reaps it: its exit status, or 128 +
  // signal; -1 when it did not end in time (it is killed).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  using Clock = std::chrono::steady_clock;
  // Reads what is ready before `deadline`; false once the terminal closed.
  bool pump(Clock::time_point deadline);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
};

// The absolute path of `name` found on PATH, or "" when it is not installed.
std::string findProgram(const std::string& name);

}  // namespace kelvo::testing
