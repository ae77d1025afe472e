/*
 * Collects a child's output in two growing buffers while a test acts on it. The waiting calls and
 * finish() all loop over pump(), the one place that reads the pipes, so text read during one wait
 * is still there for the next. Descriptors and the pid go to -1 once closed or reaped, which tells
 * the destructor what is left to clean up.
 */
#include "support/live_process.h"

#include <algorithm>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvo::testing {

LiveProcess::LiveProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // A program that ends early must not take the test down with it.
  std::signal(SIGPIPE, SIG_IGN);
  Spawned p = spawnProcess(argv, env);
  pid_ = p.pid;
  in_ = p.in;
  out_ = p.out;
  err_ = p.err;
}

LiveProcess::~LiveProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

std::string LiveProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The whole buffer is searched before each read, so text that came earlier, or in two pieces, is
  // still found.
  while (out_text_.find(text) == std::string::npos && Clock::now() < deadline && pump(deadline)) {
  }
  return out_text_;
}

std::string LiveProcess::waitForMatch(const std::regex& re, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!std::regex_search(out_text_, re) && Clock::now() < deadline && pump(deadline)) {
  }
  return out_text_;
}

void LiveProcess::write(const std::string& s) { (void)!::write(in_, s.data(), s.size()); }

void LiveProcess::signal(int sig) { ::kill(pid_, sig); }

ProcResult LiveProcess::finish(std::chrono::milliseconds timeout, bool closeInput) {
  if (closeInput && in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  auto deadline = Clock::now() + timeout;
  while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline && pump(deadline)) {
  }
  // A stream still open means the program did not close it in time; without the kill, waitpid()
  // could block for good.
  if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out_text_, err_text_};
}

bool LiveProcess::pump(Clock::time_point deadline) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // poll() takes a negative timeout as no limit, so a deadline already past is clamped to 0.
  if (::poll(fds, n, static_cast<int>(std::max<long>(left, 0))) <= 0) return false;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    char buf[4096];
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    // A reference, so that closing below resets the member itself and the next pump() leaves that
    // stream out.
    int& fd = fds[i].fd == out_ ? out_ : err_;
    if (r > 0) {
      (fds[i].fd == out_ ? out_text_ : err_text_).append(buf, static_cast<size_t>(r));
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  return true;
}

}  // namespace kelvo::testing
