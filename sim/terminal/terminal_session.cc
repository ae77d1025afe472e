#include "sim/terminal/terminal_session.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/quote.h"

namespace kelvo::sim {
namespace {

constexpr size_t kChunk = 16 * 1024;

struct Child {
  pid_t pid = -1;
  int input = -1;   // what the client types goes here
  int output = -1;  // what the shell prints comes from here
  int pty = -1;     // the pseudo-terminal's master, for window sizes
};

// The child's side of a fork: only async-signal-safe calls until exec.
[[noreturn]] void execShell(const TerminalSpec& spec, char* const argv[], char* const envp[]) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
  if (chdir(spec.directory.c_str()) != 0) _exit(127);
  execve(argv[0], argv, envp);
  _exit(127);
}

void closeFrom(int lowest) {
  for (int fd = lowest; fd < 1024; ++fd) close(fd);
}

Result<Child> spawn(const TerminalSpec& spec) {
  std::string home = "HOME=" + spec.directory;
  std::string shellVar = "SHELL=" + spec.shell;
  std::vector<std::string> env = {home, shellVar, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "PS1=$ "};
  if (spec.tty) env.push_back("TERM=xterm-256color");
  std::vector<std::string> args = {spec.shell};
  if (!spec.command.empty()) {
    args.push_back("-c");
    args.push_back(spec.command);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Child c;
  if (spec.tty) {
    int master = -1;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return fail(Error::fromErrno("forkpty", errno));
    if (pid == 0) {
      closeFrom(3);
      execShell(spec, argv.data(), envp.data());
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    c.pid = pid;
    c.pty = master;
    c.input = master;
    c.output = master;
    return c;
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    int err = errno;
    close(in[0]);
    close(in[1]);
    return fail(Error::fromErrno("pipe", err));
  }
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return fail(Error::fromErrno("fork", err));
  }
  if (pid == 0) {
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    closeFrom(3);
    execShell(spec, argv.data(), envp.data());
  }
  close(in[0]);
  close(out[1]);
  c.pid = pid;
  c.input = in[1];
  c.output = out[0];
  return c;
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 255;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the shell is gone or closed its input: drop it
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> chooseShell(const std::string& requested) {
  if (requested.empty()) return access("/bin/bash", X_OK) == 0 ? std::string("/bin/bash") : std::string("/bin/sh");
  struct stat st{};
  if (!requested.starts_with('/') || stat(requested.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(requested.c_str(), X_OK) != 0)
    return failf("shell {} is not an executable file", goQuote(requested));
  return requested;
}

void runTerminalSession(WebSocketChannel& ws, const TerminalSpec& spec) {
  // A shell that exits while the client is still typing must not take the
  // simulator down with SIGPIPE; children get the default back before exec.
  signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  std::filesystem::create_directories(spec.directory, ec);
  std::filesystem::permissions(spec.directory, std::filesystem::perms::owner_all, ec);

  auto child = spawn(spec);
  if (!child) {
    (void)ws.write(child.error().text() + "\r\n", true);
    (void)ws.write(R"({"type":"exit","exit_code":127})", false);
    (void)ws.close(1000);
    return;
  }
  Child c = *child;

  // The writer: shell output as it comes, then the exit status and a close.
  std::atomic<bool> reaped{false};
  std::thread output([&ws, &reaped, c] {
    char buf[kChunk];
    for (;;) {
      ssize_t n = read(c.output, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of output (EIO on a pseudo-terminal whose shell left)
      if (!ws.write(std::string_view(buf, static_cast<size_t>(n)), true)) break;
    }
    int status = waitStatus(c.pid);
    reaped.store(true);
    nlohmann::json exit = {{"type", "exit"}, {"exit_code", status}};
    (void)ws.write(exit.dump(), false);
    (void)ws.close(1000);
  });

  // The reader: typed input and window sizes, until the connection ends.
  int input = c.input;
  for (;;) {
    auto frame = ws.read();
    if (!frame) break;
    if (frame->binary) {
      if (input >= 0) writeAll(input, frame->data);
      continue;
    }
    auto msg = nlohmann::json::parse(frame->data, nullptr, false);
    if (!msg.is_object()) continue;
    std::string type = msg.value("type", "");
    if (type == "input" && msg.contains("data") && msg["data"].is_string() && input >= 0) {
      writeAll(input, msg["data"].get<std::string>());
    } else if (type == "resize" && c.pty >= 0) {
      winsize size{};
      size.ws_col = msg.value("cols", uint16_t{80});
      size.ws_row = msg.value("rows", uint16_t{24});
      ioctl(c.pty, TIOCSWINSZ, &size);
    }
  }
  // The client left (or the close handshake finished): hang up the shell's
  // session so that a still-running shell ends and the writer can finish.
  if (c.pty < 0) close(c.input);
  if (!reaped.load()) {
    // The shell itself too: it may not lead its own group yet.
    for (pid_t target : {-c.pid, c.pid}) {
      kill(target, SIGHUP);
      kill(target, SIGCONT);
    }
    for (int i = 0; i < 40 && !reaped.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!reaped.load()) {
      kill(-c.pid, SIGKILL);
      kill(c.pid, SIGKILL);
    }
  }
  output.join();
  close(c.output);
}

}  // namespace kelvo::sim
