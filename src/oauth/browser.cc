#include "oauth/browser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/env.h"

namespace kelvo::oauth {
namespace {

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<void> OpenBrowser(const std::string& url) {
  std::string program = getEnv("BROWSER");
  if (program.empty()) program = "xdg-open";

  SpawnSetup s;
  // The entry point blocks the termination signals in every thread so that
  // one thread can take them; a browser must not inherit that mask, nor an
  // ignored SIGPIPE, or it could not be stopped or would misbehave on pipes.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  // A session of its own: the terminal's Ctrl-C that ends kelvo leaves the
  // browser alone, and the browser cannot take the terminal.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  // Openers chatter on their output; none of it belongs in ours.
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  // Nor does anything else of ours: the callback listener or a connection
  // inherited by a long-lived browser would outlive the login.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  if (int rc = posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv, environ); rc != 0)
    return fail(Error::fromErrno("start " + program, rc));

  // The child must be reaped or it lingers as a zombie while the login
  // waits. A double fork would need fork() in a threaded process and would
  // hide a failed start; ignoring SIGCHLD would change child handling for the
  // whole process. A detached thread that reaps exactly this child does
  // neither, and nothing in the login waits for it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kelvo::oauth
