#include "version/remote_check.h"

#include <chrono>

#include <fmt/format.h>

#include "client/http.h"
#include "config/config.h"
#include "core/json_record.h"
#include "core/quote.h"
#include "core/text.h"

namespace kelvo::version {
namespace {

// The check must never hold the command up for long.
constexpr auto kCheckTimeout = std::chrono::seconds(3);
// The document is a few hundred bytes; anything far larger is not it.
constexpr std::size_t kMaxBody = 1 << 20;

std::string normalize(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  return trimSpace(v);
}

// Reads the first JSON value of the body into the two keys the client knows,
// as a Go client's json.Decoder does.
Result<RemoteVersion> decodeMetadata(const std::string& body) {
  RemoteVersion out;
  TRY_VOID(readJsonRecord(body, "version.releaseMetadata",
                          {{"version", &out.version}, {"download_url", &out.downloadURL}}));
  return out;
}

}  // namespace

Result<RemoteVersion> CheckRemoteVersion(const Context& ctx, const std::string& baseURL) {
  std::string url = config::ResolveBaseURL(baseURL);
  while (url.ends_with('/')) url.pop_back();
  url += "/downloads/version.json";

  // A client of its own: no credentials or tracking headers, and a limit of
  // its own so that the check never holds the command up for long.
  client::HttpClient http({.timeout = kCheckTimeout, .maxBodyBytes = kMaxBody});
  auto resp = http.send(ctx, {.method = "GET", .url = url});
  if (!resp) {
    // The client reports the end of the caller's context bare; name the
    // request as Go's client does, keeping the context's code.
    const Error& e = resp.error();
    if (e.code() == Code::Canceled || e.code() == Code::DeadlineExceeded)
      return fail(Error::wrap(fmt::format("Get {}", goQuote(url)), e));
    return fail(e);
  }
  if (resp->status != 200) return failf("unexpected status code {}", resp->status);
  return decodeMetadata(resp->body);
}

bool IsOutdated(std::string_view current, std::string_view latest) {
  const std::string now = normalize(current);
  const std::string next = normalize(latest);
  if (now.empty() || next.empty() || now == "dev") return false;
  return now < next;
}

}  // namespace kelvo::version
