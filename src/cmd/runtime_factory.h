#pragma once
// The runtime factory every command tree receives: it turns the global flags
// into a Runtime and a request context for the running command.

#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "client/runtime.h"
#include "cmd/root.h"
#include "config/config.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::cmd {

// What a handler gets from the factory: the runtime, and the context its
// service calls run under (deadline: the command's request budget).
struct RuntimeHandle {
  std::shared_ptr<client::Runtime> runtime;
  Context ctx;
};

using runtimeFactory = std::function<Result<RuntimeHandle>(cli::Invocation&)>;

// A factory reading --config, --context/--profile, --base-url,
// --idempotency-key and --request-id from `opts` when it is called (the parser
// fills them after the tree is built). It loads the configuration, resolves
// the context (a missing token is not checked here: the first call reports
// it), and installs the request context as the invocation's context too, so
// that whatever the command derives from it shares the deadline. Loading and
// resolution errors come back unchanged.
runtimeFactory makeRuntimeFactory(std::shared_ptr<GlobalOptions> opts);

// NewRuntime with the token refresh of the platform's authorization server:
// the one place that wires sign-in into the client, for the factory and for
// the identity check at the end of a login.
Result<std::shared_ptr<client::Runtime>> newSignedInRuntime(const std::string& baseURL, const std::string& contextName,
                                                            std::shared_ptr<config::Config> config);

}  // namespace kelvo::cmd
