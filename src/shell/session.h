#pragma once
// One remote shell session: the handshake with the service's terminal
// endpoint, then either an interactive terminal (raw console, keys and window
// size to the remote side) or one command, with the remote output on standard
// output and the remote exit status coming back as an ExitCodeError.

#include <chrono>
#include <memory>

#include "client/runtime.h"
#include "core/context.h"
#include "core/error.h"
#include "shell/shell_options.h"
#include "shell/websocket.h"

namespace kelvo::shell {

// The variable that sets the keepalive interval, a Go duration ("25s",
// "500ms") between 1ms and 1h; kDefaultKeepalive when unset or empty.
inline constexpr const char* kKeepaliveVariable = "KELVO_SHELL_KEEPALIVE";
Result<std::chrono::nanoseconds> keepaliveInterval();

// Runs one whole session. Success when the remote side ended normally with
// status 0; Error::exitCode(N) when it ended normally with status N; any
// other error means the session failed. The bearer token and the handshake
// run under `ctx`; the session itself runs under `session`, so that a shell
// is not cut off by the request budget yet still ends when the command is
// cancelled (signals).
Result<void> OpenShell(const Context& ctx, const Context& session, client::Runtime& rt, const ShellOptions& opts);
// The same with one context for everything.
Result<void> OpenShell(const Context& ctx, client::Runtime& rt, const ShellOptions& opts);

// The two kinds of session on an open connection. Standard input, output and
// the console are the process's own.
Result<void> runInteractiveShell(const Context& ctx, WebSocketConn& conn);
Result<void> runNonInteractiveShell(const Context& ctx, WebSocketConn& conn, const ShellOptions& opts);

// Sends one "resize" frame with the size of the terminal behind standard
// output; sends nothing and succeeds when there is none.
Result<void> sendTerminalResize(WebSocketConn& conn);

}  // namespace kelvo::shell
