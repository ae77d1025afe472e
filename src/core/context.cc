#include "core/context.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "core/forced_exit.h"

namespace kelvo {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // already merged with the parent's
  std::atomic<bool> canceled{false};

  bool isCanceled() const {
    for (const State* s = this; s; s = s->parent.get())
      if (s->canceled.load(std::memory_order_acquire)) return true;
    return false;
  }
};

namespace {

// One condition variable for every waiter: cancellations are rare, and a
// spurious wake-up only costs a re-check.
std::mutex g_mu;
std::condition_variable g_cv;

}  // namespace

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::withDeadline(Clock::time_point at) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline && *state_->deadline < at ? *state_->deadline : at;
  return Context(std::move(s));
}

Context Context::withTimeout(Clock::duration d) const {
  // A timeout beyond what the clock can hold (a --timeout of centuries) means
  // no deadline of its own, never an overflowed one in the past.
  const Clock::time_point now = Clock::now();
  if (d > Clock::time_point::max() - now) return withDeadline(Clock::time_point::max());
  return withDeadline(now + d);
}

Context Context::withCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  return Context(std::move(s));
}

void Context::cancel() const {
  {
    std::lock_guard lock(g_mu);
    state_->canceled.store(true, std::memory_order_release);
  }
  g_cv.notify_all();
}

std::optional<Clock::time_point> Context::deadline() const { return state_->deadline; }

std::optional<Clock::duration> Context::remaining() const {
  if (!state_->deadline) return std::nullopt;
  auto left = *state_->deadline - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

Error Context::canceledError() { return Error::withCode(Code::Canceled, "context canceled"); }
Error Context::deadlineError() { return Error::withCode(Code::DeadlineExceeded, "context deadline exceeded"); }

std::optional<Error> Context::err() const {
  if (state_->isCanceled()) return canceledError();
  if (state_->deadline && Clock::now() >= *state_->deadline) return deadlineError();
  return std::nullopt;
}

Result<void> Context::sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(g_mu);
  for (;;) {
    if (auto e = err()) return fail(*e);
    auto now = Clock::now();
    if (now >= until) return {};
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    g_cv.wait_until(lock, wake);
  }
}

Result<void> Context::waitUntil(const std::function<bool()>& ready) const {
  std::unique_lock lock(g_mu);
  for (;;) {
    if (ready()) return {};
    if (auto e = err()) return fail(*e);
    if (state_->deadline)
      g_cv.wait_until(lock, *state_->deadline);
    else
      g_cv.wait(lock);
  }
}

void Context::notifyAll() {
  { std::lock_guard lock(g_mu); }
  g_cv.notify_all();
}

namespace {

std::atomic<int> g_first_signal{0};

}  // namespace

int receivedSignal() { return g_first_signal.load(); }

void cancelOnSignals(const Context& ctx) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Block in this thread and so in every thread started later; the watcher
  // thread takes the signals with sigwait, so no handler runs at all.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Window-size changes are not a reason to stop; they are blocked everywhere
  // so that an interactive remote shell can take them from a signalfd.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &winch, nullptr);
  std::thread([ctx, set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    g_first_signal.store(sig);
    ctx.cancel();
    // The command now has its grace period to end on its own way out. One
    // blocked where cancellation cannot reach (a write to a full pipe, an
    // open of a FIFO nobody writes) is ended when it runs out, as is one
    // whose user signals again.
    const timespec grace{.tv_sec = 0, .tv_nsec = kSignalGrace.count()};
    for (;;) {
      const int again = sigtimedwait(&set, nullptr, &grace);
      if (again > 0) forcedExit(128 + again);
      if (errno == EAGAIN) forcedExit(128 + sig);
    }
  }).detach();
}

}  // namespace kelvo
