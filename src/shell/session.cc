#include "shell/session.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "client/proxy.h"
#include "core/duration.h"
#include "core/env.h"
#include "core/quote.h"
#include "core/text.h"
#include "shell/console.h"
#include "shell/frames.h"
#include "shell/normal_exit.h"
#include "shell/raw_mode.h"
#include "shell/terminal_url.h"

namespace kelvo::shell {
namespace {

constexpr size_t kChunk = 4096;

// What the two tasks of a session share: the exit status the service last
// reported, the first reports of the tasks, and a pipe that tells the input
// task to stop.
class SessionState {
 public:
  SessionState() {
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  }
  ~SessionState() {
    for (int fd : stop_)
      if (fd >= 0) close(fd);
  }
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  std::atomic<int64_t> exitCode{0};

  // Each task reports at most once; only the first report is judged.
  void report(std::optional<Error> err) {
    {
      std::lock_guard lock(mu_);
      if (!first_) first_ = std::move(err);
    }
    reported_.store(true);
    Context::notifyAll();
  }
  bool reported() const { return reported_.load(); }
  std::optional<Error> first() {
    std::lock_guard lock(mu_);
    return *first_;
  }

  int stopFd() const { return stop_[0]; }
  void stopInput() {
    if (stop_[1] >= 0) {
      char b = 1;
      (void)!write(stop_[1], &b, 1);
    }
  }

 private:
  std::mutex mu_;
  std::optional<std::optional<Error>> first_;
  std::atomic<bool> reported_{false};
  int stop_[2] = {-1, -1};
};

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("write /dev/stdout", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The output task: every message is shown as it arrives, except the exit
// messages, which only record the remote status.
void outputTask(WebSocketConn& conn, SessionState& state) {
  for (;;) {
    auto msg = conn.read();
    if (!msg) return state.report(msg.error());
    if (!msg->binary) {
      if (auto exit = parseExitFrame(msg->data)) {
        if (exit->exitCode != 0) state.exitCode.store(exit->exitCode);
        continue;
      }
    }
    if (auto written = writeAll(STDOUT_FILENO, msg->data); !written) return state.report(written.error());
  }
}

// How the input task behaves at the end of standard input.
enum class AtEnd { Report, SendExit };

// The input task, the one writer of the connection: each read of standard
// input becomes one "input" frame at once; with a resize monitor, window
// size changes become "resize" frames.
void inputTask(WebSocketConn& conn, SessionState& state, AtEnd atEnd, ResizeMonitor* monitor) {
  char buf[kChunk];
  for (;;) {
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {state.stopFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (monitor) fds[2].fd = monitor->fd();
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return state.report(Error::fromErrno("poll", errno));
    }
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      monitor->drain();
      if (auto sent = sendTerminalResize(conn); !sent) return state.report(sent.error());
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A terminal that went away reads as an error; treat it as the end.
      if (errno == EIO && atEnd == AtEnd::Report) return state.report(eofError());
      return state.report(Error::fromErrno("read /dev/stdin", errno));
    }
    if (n == 0) {
      if (atEnd == AtEnd::Report) return state.report(eofError());
      (void)conn.writeText(inputFrame("\nexit\n"));
      return;
    }
    if (auto sent = conn.writeText(inputFrame(std::string_view(buf, static_cast<size_t>(n)))); !sent)
      return state.report(sent.error());
  }
}

// Waits for the first report or the end of the context, then judges it.
Result<void> waitAndJudge(const Context& ctx, SessionState& state) {
  if (auto waited = ctx.waitUntil([&] { return state.reported(); }); !waited) return waited;
  std::optional<Error> first = state.first();
  if (!isNormalExit(first ? &*first : nullptr)) return fail(*first);
  if (int64_t code = state.exitCode.load(); code != 0) {
    // A status beyond int stays a failure rather than wrapping to 0; the
    // entry point turns one the process cannot carry into 1.
    const bool fits = code >= std::numeric_limits<int>::min() && code <= std::numeric_limits<int>::max();
    return fail(Error::exitCode(fits ? static_cast<int>(code) : 1));
  }
  return {};
}

// Ends the tasks: the input task is told to stop, the connection is closed
// so that a blocked read or write returns, and both are joined.
void finish(WebSocketConn& conn, SessionState& state, std::thread& output, std::thread& input) {
  state.stopInput();
  conn.closeNetwork();
  if (input.joinable()) input.join();
  if (output.joinable()) output.join();
}

}  // namespace

Result<void> sendTerminalResize(WebSocketConn& conn) {
  auto size = consoleSize(STDOUT_FILENO);
  if (!size) return {};
  return conn.writeText(resizeFrame(size->cols, size->rows));
}

Result<void> runInteractiveShell(const Context& ctx, WebSocketConn& conn) {
  TRY(RawMode raw, RawMode::enter(STDIN_FILENO));
  TRY_VOID(sendTerminalResize(conn));
  ResizeMonitor monitor;
  SessionState state;
  std::thread output([&] { outputTask(conn, state); });
  std::thread input([&] { inputTask(conn, state, AtEnd::Report, &monitor); });
  Result<void> result = waitAndJudge(ctx, state);
  // Stop watching the window and give the console back before the
  // connection goes, so the terminal is usable whatever comes next.
  state.stopInput();
  raw.restore();
  finish(conn, state, output, input);
  return result;
}

Result<void> runNonInteractiveShell(const Context& ctx, WebSocketConn& conn, const ShellOptions& opts) {
  SessionState state;
  std::thread output([&] { outputTask(conn, state); });
  std::thread input;
  if (opts.CommandFromStdin) input = std::thread([&] { inputTask(conn, state, AtEnd::SendExit, nullptr); });
  Result<void> result = waitAndJudge(ctx, state);
  finish(conn, state, output, input);
  return result;
}

Result<std::chrono::nanoseconds> keepaliveInterval() {
  const std::string value = getEnv(kKeepaliveVariable);
  if (value.empty()) return kDefaultKeepalive;
  auto d = parseDuration(value);
  if (!d) return fail(Error::wrap(fmt::format("invalid {}", kKeepaliveVariable), std::move(d.error())));
  if (*d < std::chrono::milliseconds(1) || *d > std::chrono::hours(1))
    return failf("invalid {}: {} is not between 1ms and 1h", kKeepaliveVariable, goQuote(value));
  return *d;
}

Result<void> OpenShell(const Context& ctx, const Context& session, client::Runtime& rt, const ShellOptions& opts) {
  TRY(std::chrono::nanoseconds keepalive, keepaliveInterval());
  TRY(std::string token, rt.bearerToken(ctx));
  bool interactive = !opts.nonInteractive();
  TRY(std::string url, terminalURL(rt.BaseURL, interactive, opts));

  DialOptions dial;
  dial.headers.emplace_back("Authorization", "Bearer " + token);
  dial.proxy = client::ProxyConfig::environment().proxyFor(url);
  dial.keepalive = keepalive;
  auto conn = WebSocketConn::dial(ctx, url, dial);
  if (!conn) {
    DialFailure& f = conn.error();
    if (!f.refusal) return fail(std::move(f.error));
    return fail(Error::wrap(fmt::format("websocket dial failed ({}): {}", f.refusal->status, trimSpace(f.refusal->body)),
                            std::move(f.error)));
  }
  std::cout.flush();
  Result<void> result = interactive ? runInteractiveShell(session, **conn) : runNonInteractiveShell(session, **conn, opts);
  (*conn)->closeNetwork();
  return result;
}

Result<void> OpenShell(const Context& ctx, client::Runtime& rt, const ShellOptions& opts) {
  return OpenShell(ctx, ctx, rt, opts);
}

}  // namespace kelvo::shell
