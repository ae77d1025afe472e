#pragma once
// A request context: a deadline and a cancellation signal handed explicitly to
// every blocking operation (HTTP calls, sleeps between polls, the WebSocket,
// the login waits). Contexts form a tree: a child sees its parent's
// cancellation and never outlives its parent's deadline.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace kelvo {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // The root context: no deadline, never cancelled.
  static Context background();

  // A child whose deadline is the earlier of `at` and the parent's.
  Context withDeadline(Clock::time_point at) const;
  Context withTimeout(Clock::duration d) const;
  // A child that can be cancelled on its own through cancel().
  Context withCancel() const;

  // Cancels this context and every context derived from it.
  void cancel() const;

  // The effective deadline, if any.
  std::optional<Clock::time_point> deadline() const;
  // Time left until the deadline; nullopt when there is none. Never negative.
  std::optional<Clock::duration> remaining() const;

  bool done() const { return err().has_value(); }
  // Why the context is done, in Go's words: "context canceled" (code
  // canceled) or "context deadline exceeded" (code deadline_exceeded), the
  // code kept for callers that tell the two apart; nullopt while live.
  std::optional<Error> err() const;

  // Sleeps for `d` unless the context ends first, in which case its error is
  // returned as soon as it ends.
  Result<void> sleep(Clock::duration d) const;

  // Blocks until `ready()` is true, the context ends, or `notify()` wakes the
  // waiter and `ready()` is then true. Used by small producer/consumer queues.
  Result<void> waitUntil(const std::function<bool()>& ready) const;
  static void notifyAll();

  // Errors that mirror Go's context errors, texts and codes as err() gives.
  static Error canceledError();
  static Error deadlineError();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// How long a command has, after SIGINT, SIGTERM or SIGHUP, to end on its own
// way out before the process is ended for it.
inline constexpr std::chrono::nanoseconds kSignalGrace = std::chrono::milliseconds(800);

// Cancels `ctx` when SIGINT, SIGTERM or SIGHUP arrives. A command that has not
// ended within kSignalGrace, or a second signal, ends the process at once
// with the conventional status 128 + the signal's number, after the
// forced-exit hook (core/forced_exit.h). The signals are taken by a watcher
// thread, never by a handler.
// SIGWINCH is blocked as well (and not handled here) so that it can be read
// from a signalfd. Call once, early in main, before other threads start.
void cancelOnSignals(const Context& ctx);

// The first of those signals that arrived, 0 while none has. A command that
// finished anyway after one did is not a success.
int receivedSignal();

}  // namespace kelvo
