/*
 * Starts programs with piped streams and gathers what they print, with temporary directories and
 * file helpers for the tests around them. spawnProcess() wires the pipes and hands the parent's
 * ends to its caller, who must close them and reap the child. runProcess() is such a caller: one
 * poll loop feeds the input and drains both outputs, then wait4() collects status and peak memory.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvo::testing {

namespace {

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

}  // namespace

// The pointer lists point into args_ and env_, so they are filled only once both are complete: a
// later push_back could move the strings. Each list ends in the null pointer exec needs.
ExecArgs::ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) : args_(argv) {
  const char* path = std::getenv("PATH");
  if (!env.contains("PATH")) env_.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  for (const auto& [k, v] : env) env_.push_back(k + "=" + v);
  for (auto& s : args_) argPtrs_.push_back(s.data());
  argPtrs_.push_back(nullptr);
  for (auto& s : env_) envPtrs_.push_back(s.data());
  envPtrs_.push_back(nullptr);
}

Spawned spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     SpawnPipes pipes) {
  // Read end [0], write end [1]; both -1 where the stream is inherited.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((pipes.in && pipe2(in, O_CLOEXEC) != 0) || (pipes.out && pipe2(out, O_CLOEXEC) != 0) ||
      (pipes.err && pipe2(err, O_CLOEXEC) != 0)) {
    closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});
    throw std::runtime_error("pipe failed");
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 makes a copy without close-on-exec, so streams 0 to 2 survive into the program while the
  // pipe's original descriptors close at exec.
  if (pipes.in) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (pipes.out) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (pipes.err) posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Blocked and ignored signals would otherwise carry over through exec; without these flags
  // posix_spawn disregards the two sets above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  ExecArgs exec(argv, env);
  Spawned p;
  int rc = posix_spawn(&p.pid, exec.argv()[0], &fa, &attr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // If the parent kept its copies of out[1] and err[1], reading the output would never reach end
  // of file.
  closeAll({in[0], out[1], err[1]});  // the child's ends
  if (rc != 0) {
    closeAll({in[1], out[0], err[0]});
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  p.in = in[1];
  p.out = out[0];
  p.err = err[0];
  return p;
}

ProcResult runProcess(const ProcOptions& opts) {
  Spawned child = spawnProcess(opts.argv, opts.env);
  pid_t pid = child.pid;

  ProcResult res;
  size_t written = 0;
  int inFd = child.in;
  if (opts.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // Non-blocking, so a full input pipe cannot stall the loop while the program itself waits for
    // its output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = child.out, errFd = child.err;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  bool killed = false;
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the program is killed once, but the loop goes on, polling for up to a
    // second at a time, to collect what is left in the pipes until they close.
    if (left.count() <= 0) {
      if (!killed) kill(pid, SIGKILL);
      killed = true;
      left = std::chrono::milliseconds(1000);
    }
    int pr = poll(fds, n, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, opts.input.data() + written, opts.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Any failure but a full pipe counts the input as sent, so the pipe is closed below and
        // the output is still read.
        if (w < 0 && errno != EAGAIN) written = opts.input.size();
        if (written >= opts.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == outFd ? res.out : res.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        if (fds[i].fd == outFd) outFd = -1; else errFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int st = 0;
  rusage usage{};
  // Reports the usage of this child, where getrusage(RUSAGE_CHILDREN) would give the largest peak
  // among all children reaped so far.
  wait4(pid, &st, 0, &usage);
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  res.peakRssKiB = usage.ru_maxrss;
  return res;
}

std::string kelvoBin() {
  const char* p = std::getenv("KELVO_BIN");
  if (!p || !*p) throw std::runtime_error("KELVO_BIN is not set");
  return p;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's in tmpl, so path_ is set afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

}  // namespace kelvo::testing
