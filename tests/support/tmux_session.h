#pragma once
// A program run in a real terminal: tmux, on a private socket and with a
// window of a fixed size, runs one shell command line in a detached session.
// The test types with send-keys and reads the screen with capture-pane, as a
// person at that terminal would type and read.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::testing {

class TmuxSession {
 public:
  // Starts the server (socket in `dir`) with `env` as its environment (and
  // so the pane's, with PATH and tmux's TERM) and `command` in its window.
  // When the command ends its pane stays, dead, until the session is
  // destroyed, so its last screen and status can still be read. Throws
  // std::runtime_error when tmux cannot start.
  TmuxSession(const std::filesystem::path& dir, const std::string& command,
              const std::map<std::string, std::string>& env, int columns = 80, int rows = 24);
  ~TmuxSession();  // kills the server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types `text` literally, then presses Enter.
  void typeLine(const std::string& text);
  // Presses keys by tmux's names ("q", "Enter", "C-c").
  void press(const std::string& key);
  void resize(int columns, int rows);

  // The visible screen, one line a row, trailing blanks cut.
  std::string screen();
  // The screen once `done` holds for it, polled until `timeout`; nullopt
  // when it never did.
  std::optional<std::string> waitForScreen(const std::function<bool(const std::string&)>& done,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The command's exit status once its pane has died, polled until
  // `timeout`; nullopt while it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string tmux(std::vector<std::string> args, int* status = nullptr);
  std::string tmux_;  // the program's path
  std::string socket_;
};

}  // namespace kelvo::testing
