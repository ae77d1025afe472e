#pragma once
// The root command and the values every command tree shares.

#include <memory>
#include <string>

#include "cli/command.h"

namespace kelvo::cmd {

// The values of the global (persistent) flags. Created before the tree is
// built and filled by the parser, so trees hold them by shared pointer.
struct GlobalOptions {
  std::string config;
  std::string baseURL;
  std::string context;         // --context, and its hidden alias --profile
  std::string output = "json";
  std::string idempotencyKey;
  std::string requestID;
};

// Builds the whole command tree.
cli::Command newRootCmd();

// The request budget of the running command: its own duration flag
// "timeout" plus 30 seconds when that exceeds 60 seconds, else 60 seconds.
Duration runtimeRequestTimeout(const cli::Command& cmd);

}  // namespace kelvo::cmd
