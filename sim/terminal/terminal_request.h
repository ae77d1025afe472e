#pragma once
// What a client asks of the terminal WebSocket, read from the query of
// "/api/v1/terminal", and where the workload's sandbox directory lies.

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::sim {

inline constexpr std::string_view kTerminalPath = "/api/v1/terminal";

struct TerminalRequest {
  bool addon = false;     // "addon" named the workload; otherwise "bot" or "name"
  std::string name;
  std::string ns;         // "namespace"; empty: any
  std::string pod, container;  // accepted and recorded; a workload has one sandbox
  std::string shell;
  std::string command;
  bool tty = true;        // "tty=false" asks for pipes
};

// Fails with a line for the 400 answer when no workload is named.
Result<TerminalRequest> parseTerminalRequest(std::string_view query);

// root/<user>/bots/<namespace>/<name> or root/<user>/addons/<name>. Fails on
// a component that could leave the root ("", ".", "..", or one with "/").
Result<std::string> sandboxDirectory(const std::string& root, const std::string& user, bool addon,
                                     const std::string& ns, const std::string& name);

}  // namespace kelvo::sim
