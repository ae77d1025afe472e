#include "oauth/post_form.h"

#include <chrono>

#include "client/url.h"
#include "core/url_encoding.h"

namespace kelvo::oauth {
namespace {

// The endpoints are bounded by the caller's context alone (a refresh by the
// deadline of the call that needs the token, a login by its own wait); the
// shared client's limit is only there because the HTTP client needs one.
constexpr auto kNoClientLimit = std::chrono::hours(24 * 365);

client::HttpClient& oauthHttpClient() {
  static client::HttpClient http(client::HttpClientOptions{.timeout = kNoClientLimit});
  return http;
}

}  // namespace

Result<client::Response> postForm(const Context& ctx, const std::string& url,
                                  const std::map<std::string, std::string>& fields) {
  client::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = encodeForm(fields);

  auto sent = oauthHttpClient().send(ctx, req);
  if (!sent) {
    // The client reports the end of the caller's context bare; name the
    // request as every other failure does.
    const Error& e = sent.error();
    if (e.code() == Code::Canceled || e.code() == Code::DeadlineExceeded)
      return fail(client::urlError("POST", req.url, e.text()));
    return fail(e);
  }
  return std::move(*sent);
}

}  // namespace kelvo::oauth
