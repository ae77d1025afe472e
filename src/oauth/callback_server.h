#pragma once
// The loopback end of a browser login: a listener on 127.0.0.1 that the
// authorization server redirects the browser to, and a small HTTP server that
// takes the authorization code from that one request. Only the IPv4 loopback
// address is used, so nothing off this machine can reach it, and only the
// callback path is answered.

#include <memory>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/error.h"

namespace kelvo::oauth {

inline constexpr const char* kCallbackHost = "127.0.0.1";
inline constexpr int kFirstCallbackPort = 38080;
inline constexpr int kLastCallbackPort = 38100;

// An open TCP listener for the callback. Closed on destruction.
class CallbackListener {
 public:
  struct Impl;
  explicit CallbackListener(std::unique_ptr<Impl> impl);
  CallbackListener(CallbackListener&&) noexcept;
  CallbackListener& operator=(CallbackListener&&) noexcept;
  ~CallbackListener();

  int port() const;
  // Stops accepting connections; safe to call more than once.
  void close();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds the first free port from 38080 to 38100 on 127.0.0.1 and returns the
// listener with its redirect URI ("http://127.0.0.1:<port>/oauth2/callback").
// Fails with "no free callback port found in 127.0.0.1:38080-38100".
Result<std::pair<CallbackListener, std::string>> listenForOAuthCallback();

// Serves the callback on `listener` until the first outcome: the code of a
// request with the right state, "oauth state mismatch" (the browser sees 400
// "invalid state"), "oauth callback missing code" (400 "missing code"), a
// failure of the listener itself, or the end of `ctx` (its own error). Every
// other path gets 404. The state is compared in constant time. Before
// returning, the server stops: open connections get at most 2 seconds to
// finish their answers, then the listener is closed.
Result<std::string> WaitForOAuthCode(const Context& ctx, CallbackListener& listener, const std::string& state);

}  // namespace kelvo::oauth
