/*
 * Defers all configuration work to the moment a handler runs: load, resolve the context, build the
 * runtime, then set the deadline. The first step that fails ends the sequence, and the
 * invocation's context is replaced only after the others have succeeded.
 */
#include "cmd/runtime_factory.h"

#include <utility>

#include "config/config.h"
#include "oauth/token.h"

namespace kelvo::cmd {

Result<std::shared_ptr<client::Runtime>> newSignedInRuntime(const std::string& baseURL, const std::string& contextName,
                                                            std::shared_ptr<config::Config> config) {
  return client::NewRuntime(baseURL, contextName, std::move(config), &oauth::RefreshAccessToken);
}

runtimeFactory makeRuntimeFactory(std::shared_ptr<GlobalOptions> opts) {
  return [opts = std::move(opts)](cli::Invocation& inv) -> Result<RuntimeHandle> {
    TRY(config::Config loaded, config::LoadConfig(opts->config));
    auto cfg = std::make_shared<config::Config>(std::move(loaded));
    TRY(auto resolved, cfg->ResolveContext(opts->context, opts->baseURL));
    auto& [name, rc] = resolved;
    TRY(std::shared_ptr<client::Runtime> rt, newSignedInRuntime(rc.BaseURL, name, cfg));
    rt->IdempotencyKey = opts->idempotencyKey;
    rt->RequestID = opts->requestID;

    // The deadline starts here, after the configuration is loaded. A handler that needs a context
    // without it must copy `inv.ctx` before calling the factory, as the shell command does.
    Context requestCtx = inv.ctx.withTimeout(runtimeRequestTimeout(inv.cmd));
    inv.ctx = requestCtx;
    return RuntimeHandle{std::move(rt), std::move(requestCtx)};
  };
}

}  // namespace kelvo::cmd
