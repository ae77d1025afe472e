#pragma once
// The client state of one command: the service base URL, the clients of the
// two services over one HTTP client, the tracking values sent with every
// call, and what is needed to find the current access token. Every call adds
// the bearer token, refreshing it first when it is about to expire and saving
// the new tokens, so that no command handler deals with tokens itself. The
// refresh is handed in by whoever creates the runtime.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/token_refresh.h"
#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/unary_caller.h"
#include "kelvo/v1/admin.client.h"
#include "kelvo/v1/api.client.h"

namespace kelvo::client {

class Runtime {
 public:
  // Use NewRuntime; the service clients refer back to this object, so it is
  // neither copied nor moved.
  Runtime(std::string baseURL, std::string contextName, std::shared_ptr<config::Config> config,
          TokenRefresher refresh);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::string BaseURL;  // no surrounding blanks, no trailing "/"
  kelvo::v1::KelvoServiceClient Kelvo;
  kelvo::v1::AdminServiceClient Admin;
  // Sent as "Idempotency-Key" and "X-Request-ID" with every call when not
  // empty: the same two values on each call of a command.
  std::string IdempotencyKey;
  std::string RequestID;

  // The access token of the runtime's context, read afresh from the shared
  // configuration so that an earlier refresh is seen. A token with a refresh
  // token beside it and an expiry that is unknown or less than 30 seconds away
  // is refreshed first and the new tokens are saved; when the refresh fails
  // the old token is returned all the same, and the service judges it. The
  // lookup, the refresh and the save are one critical section, so concurrent
  // calls never refresh the same token twice; across processes the
  // configuration file's lock does the same, and a token that another
  // command refreshed meanwhile is taken from the file instead. Fails with
  // "missing configuration", "context %q has no access token; ...", or the
  // lock's error when another command holds the file too long.
  Result<std::string> bearerToken(const Context& ctx);

  // Runs `call`, which makes one service call through this runtime. When
  // that procedure's answer is a list of records (output::listField), the
  // body is checked as decoding would check it and kept in `body` instead of
  // being decoded (the response message stays empty), so that a printer can
  // go through it one record at a time. `body` stays unset when the answer
  // was decoded as usual (another answer type, or a runtime built over a
  // test's transport).
  Result<void> keepingListAnswer(std::optional<std::string>& body, const std::function<Result<void>()>& call);
  // Where the call under keepingListAnswer keeps its body; null otherwise.
  std::optional<std::string>* keptListAnswer() const { return keptListAnswer_; }

 private:
  Runtime(std::string baseURL, std::string contextName, std::shared_ptr<config::Config> config,
          TokenRefresher refresh, const std::shared_ptr<UnaryCaller>& transport);

  // The context's tokens as the configuration holds them; fails when there
  // is no access token.
  Result<config::ResolvedContext> savedTokens() const;
  bool wantsRefresh(const config::ResolvedContext& rc) const;

  std::string contextName;
  std::shared_ptr<config::Config> config;  // shared with the command; may be null
  TokenRefresher refresh_;                 // empty: tokens are used as they are
  std::mutex mu;
  std::optional<std::string>* keptListAnswer_ = nullptr;
};

// A runtime for `baseURL` (passed through ResolveBaseURL), the resolved
// context name and the loaded configuration, refreshing tokens with
// `refresh`. Its service calls go through one HTTP client (kept-alive
// connections, 60 s per request) that adds the bearer token and the tracking
// headers. Never fails in practice.
Result<std::shared_ptr<Runtime>> NewRuntime(const std::string& baseURL, const std::string& contextName,
                                            std::shared_ptr<config::Config> config, TokenRefresher refresh);

}  // namespace kelvo::client
