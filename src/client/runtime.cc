#include "client/runtime.h"

#include <chrono>
#include <utility>

#include "client/connect.h"
#include "client/http.h"
#include "config/lock.h"
#include "core/quote.h"
#include "output/wire_records.h"

namespace kelvo::client {
namespace {

using namespace std::chrono_literals;

// Refreshing this long before the expiry leaves room for the call itself.
constexpr Duration kRefreshMargin = 30s;

bool needsRefresh(const Time& expiry) { return expiry.isZero() || expiry.sub(Time::now()) < kRefreshMargin; }

// Carries every call of a runtime over its one HTTP client, adding the bearer
// token and the tracking headers. The runtime owns the transport (through its
// service clients), so the back reference never dangles while it is used.
class AuthTransport final : public UnaryCaller {
 public:
  explicit AuthTransport(Runtime* runtime) : runtime_(runtime) {}

  Result<void> call(const Context& ctx, std::string_view service, std::string_view method,
                    const google::protobuf::Message& req, google::protobuf::Message* resp) override {
    auto headers = [this](const Context& c, Headers& h) { return addHeaders(c, h); };
    if (std::optional<std::string>* kept = runtime_->keptListAnswer();
        kept != nullptr && resp != nullptr && output::listField(resp->GetDescriptor()) != nullptr) {
      std::string body;
      TRY_VOID(unaryCallKeepingList(http_, ctx, runtime_->BaseURL, service, method, req, resp->GetDescriptor(), body,
                                    headers));
      *kept = std::move(body);
      return {};
    }
    return unaryCall(http_, ctx, runtime_->BaseURL, service, method, req, resp, headers);
  }

 private:
  Result<void> addHeaders(const Context& ctx, Headers& headers) {
    TRY(std::string token, runtime_->bearerToken(ctx));
    setHeader(headers, "Authorization", "Bearer " + token);
    if (!runtime_->IdempotencyKey.empty()) setHeader(headers, "Idempotency-Key", runtime_->IdempotencyKey);
    if (!runtime_->RequestID.empty()) setHeader(headers, "X-Request-ID", runtime_->RequestID);
    return {};
  }

  Runtime* runtime_;
  HttpClient http_;  // 60 s per request
};

}  // namespace

Runtime::Runtime(std::string baseURL, std::string contextName, std::shared_ptr<config::Config> config,
                 TokenRefresher refresh)
    : Runtime(std::move(baseURL), std::move(contextName), std::move(config), std::move(refresh),
              std::make_shared<AuthTransport>(this)) {}

Runtime::Runtime(std::string baseURL, std::string contextName, std::shared_ptr<config::Config> config,
                 TokenRefresher refresh, const std::shared_ptr<UnaryCaller>& transport)
    : BaseURL(std::move(baseURL)),
      Kelvo(transport),
      Admin(transport),
      contextName(std::move(contextName)),
      config(std::move(config)),
      refresh_(std::move(refresh)) {}

Result<config::ResolvedContext> Runtime::savedTokens() const {
  TRY(auto resolved, config->ResolveContext(contextName, BaseURL));
  if (resolved.second.AccessToken.empty())
    return failf("context {} has no access token; run `kelvo auth login` first", goQuote(contextName));
  return std::move(resolved.second);
}

bool Runtime::wantsRefresh(const config::ResolvedContext& rc) const {
  return refresh_ && !rc.RefreshToken.empty() && needsRefresh(rc.Expiry);
}

Result<void> Runtime::keepingListAnswer(std::optional<std::string>& body, const std::function<Result<void>()>& call) {
  body.reset();
  keptListAnswer_ = &body;
  Result<void> r = call();
  keptListAnswer_ = nullptr;
  return r;
}

Result<std::string> Runtime::bearerToken(const Context& ctx) {
  std::lock_guard lock(mu);
  if (!config) return fail("missing configuration");
  TRY(config::ResolvedContext rc, savedTokens());
  if (!wantsRefresh(rc)) return rc.AccessToken;

  // Refresh tokens rotate: each one is good for a single refresh, and a
  // server that sees one twice revokes the whole sign-in. So the refresh is
  // made under the file's lock, from the file as it is now: another command
  // may have refreshed meanwhile, and then its tokens are used instead.
  auto fileLock = config::lockConfig(ctx, config->customPath);
  if (!fileLock && !config::lockImpossible(fileLock.error())) return fail(std::move(fileLock).error());
  if (fileLock) {
    TRY(config::Config fresh, config::LoadConfig(config->customPath));
    *config = std::move(fresh);
    TRY(rc, savedTokens());
    if (!wantsRefresh(rc)) return rc.AccessToken;
  }
  // Without a lock file (a read-only place) nothing can be saved either:
  // the refresh serves this command alone, as a failed save would.

  auto refreshed = refresh_(ctx, rc.BaseURL, rc.RefreshToken);
  if (!refreshed) return rc.AccessToken;
  std::string refreshToken = refreshed->RefreshToken.empty() ? rc.RefreshToken : refreshed->RefreshToken;
  Time expiry = refreshed->Expiry.isZero() ? rc.Expiry : refreshed->Expiry;
  // A failed save still leaves the new tokens in memory for this command.
  (void)config->UpdateTokens(contextName, refreshed->AccessToken, refreshToken, expiry);
  return refreshed->AccessToken;
}

Result<std::shared_ptr<Runtime>> NewRuntime(const std::string& baseURL, const std::string& contextName,
                                            std::shared_ptr<config::Config> config, TokenRefresher refresh) {
  return std::make_shared<Runtime>(config::ResolveBaseURL(baseURL), contextName, std::move(config),
                                   std::move(refresh));
}

}  // namespace kelvo::client
