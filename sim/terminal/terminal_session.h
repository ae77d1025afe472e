#pragma once
// The shell behind the terminal WebSocket: a real shell process in a sandbox
// directory of one workload, under a pseudo-terminal for interactive
// sessions and on pipes for one-shot commands. Its output goes out as binary
// frames; at the end an exit frame carries its status and the connection is
// closed normally.

#include <string>
#include <vector>

#include "core/error.h"
#include "sim/server/websocket_channel.h"

namespace kelvo::sim {

struct TerminalSpec {
  std::string directory;  // the working directory and HOME; created if missing
  std::string shell;      // absolute path of the shell program
  std::string command;    // run with "-c" when not empty
  bool tty = true;        // a pseudo-terminal, else pipes
};

// The shell to run for a requested one: the request's when it names an
// executable file by absolute path, /bin/bash or /bin/sh when empty.
Result<std::string> chooseShell(const std::string& requested);

// Runs the shell and joins it to `ws` until the shell ends (exit frame and
// close 1000) or the client goes away (the shell's process group is hung
// up and reaped).
void runTerminalSession(WebSocketChannel& ws, const TerminalSpec& spec);

}  // namespace kelvo::sim
