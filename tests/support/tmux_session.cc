/*
 * Runs a command inside a detached tmux session and drives it by starting one short tmux client
 * per action. After the constructor has started the server, the other methods go through tmux(),
 * which adds the socket path so that they reach this server and no other. The two wait methods
 * poll, since each client call gives only a snapshot.
 */
#include "support/tmux_session.h"

#include <charconv>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/process.h"
#include "support/pty_session.h"

namespace kelvo::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Between two looks at the screen: short against a person's reading, long
// enough not to keep a small machine busy with tmux clients.
constexpr std::chrono::milliseconds kPollEvery{25};

}  // namespace

// The lone ";" argument makes tmux run set-option in the same call as new-session. With a separate
// call, a command that ends at once could take its session away before remain-on-exit was set.
TmuxSession::TmuxSession(const std::filesystem::path& dir, const std::string& command,
                         const std::map<std::string, std::string>& env, int columns, int rows)
    : tmux_(findProgram("tmux")), socket_((dir / "tmux.sock").string()) {
  if (tmux_.empty()) throw std::runtime_error("tmux is not installed (scripts/bootstrap installs it)");
  // -f /dev/null: no user's or system's configuration changes the terminal.
  auto r = runProcess({.argv = {tmux_, "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "t", "-x",
                                std::to_string(columns), "-y", std::to_string(rows), command, ";", "set-option",
                                "-g", "remain-on-exit", "on"},
                       .env = env,
                       .timeout = std::chrono::seconds(20)});
  if (r.status != 0) throw std::runtime_error("tmux did not start: " + r.err);
}

TmuxSession::~TmuxSession() { tmux({"kill-server"}); }

// A failing client does not throw: the caller gets whatever was printed and, if it passed
// `status`, the exit status.
std::string TmuxSession::tmux(std::vector<std::string> args, int* status) {
  args.insert(args.begin(), {tmux_, "-S", socket_});
  auto r = runProcess({.argv = args, .timeout = std::chrono::seconds(20)});
  if (status) *status = r.status;
  return r.out;
}

void TmuxSession::typeLine(const std::string& text) {
  // With -l the text is not looked up as key names, so "Enter" is typed as five letters; the key
  // press therefore needs its own call.
  tmux({"send-keys", "-t", "t", "-l", text});
  tmux({"send-keys", "-t", "t", "Enter"});
}

void TmuxSession::press(const std::string& key) { tmux({"send-keys", "-t", "t", key}); }

void TmuxSession::resize(int columns, int rows) {
  tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxSession::screen() { return tmux({"capture-pane", "-p", "-t", "t"}); }

std::optional<std::string> TmuxSession::waitForScreen(const std::function<bool(const std::string&)>& done,
                                                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::string s = screen();
    if (done(s)) return s;
    // Checked after the look, so even a zero timeout examines the screen once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollEvery);
  }
}

std::optional<int> TmuxSession::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::string state = tmux({"list-panes", "-t", "t", "-F", "#{pane_dead} #{pane_dead_status}"});
    // tmux may mark the pane dead a moment before it has its status, so a
    // dead pane without digits yet is polled again.
    if (state.starts_with("1 ")) {
      // For "1 3" the digits start at offset 2 and give 3. For "1 " alone from_chars reports an
      // error, and polling goes on until the deadline.
      int status = 0;
      const char* first = state.data() + 2;
      const char* last = state.data() + state.size();
      auto [end, ec] = std::from_chars(first, last, status);
      if (ec == std::errc{} && end != first) return status;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollEvery);
  }
}

}  // namespace kelvo::testing
