#include "version/remote_check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/quote.h"
#include "core/utf8.h"

namespace kelvo::version {
namespace {

// The check must never hold the command up for long.
constexpr auto kCheckTimeout = std::chrono::seconds(3);
// The document is a few hundred bytes; anything far larger is not it.
constexpr std::size_t kMaxBody = 1 << 20;

struct Transfer {
  const Context* ctx = nullptr;
  std::string body;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->body.size() + len > kMaxBody) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, len);
  return len;
}

// Called by libcurl at least once a second while the transfer runs, also
// while it waits to connect: a non-zero return aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->done() ? 1 : 0;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Hosts reached without the environment's proxy: NO_PROXY's list plus the
// loopback addresses, which a proxy could not reach on our behalf anyway.
std::string noProxyList() {
  const char* env = std::getenv("NO_PROXY");
  if (env == nullptr || *env == '\0') env = std::getenv("no_proxy");
  std::string list = env != nullptr ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

// Go's strings.TrimSpace: Unicode white space at both ends.
bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid || !isUnicodeSpace(r.value)) {
      if (!seen) begin = i;
      seen = true;
      end = i + r.size;
    }
    i += r.size;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

std::string_view normalize(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  return trimSpace(v);
}

bool foldEqual(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Reads the first JSON value of the body into the two keys the client knows,
// with encoding/json's rules: exact or case-insensitive key match, the last
// match wins, null leaves a field alone, other keys and trailing data are
// ignored.
Result<RemoteVersion> decodeMetadata(const std::string& body) {
  nlohmann::ordered_json doc;
  try {
    std::istringstream in(body);
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return failf("invalid release metadata: {}", e.what());
  }
  RemoteVersion out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return failf("json: cannot unmarshal {} into release metadata", doc.type_name());
  std::optional<Error> typeError;
  for (const auto& [key, value] : doc.items()) {
    std::string* field = nullptr;
    if (foldEqual(key, "version")) field = &out.version;
    if (foldEqual(key, "download_url")) field = &out.downloadURL;
    if (field == nullptr || value.is_null()) continue;
    if (value.is_string()) {
      *field = value.get<std::string>();
    } else if (!typeError) {
      typeError = Error::format("json: cannot unmarshal {} into release metadata field {} of type string",
                                value.type_name(), key);
    }
  }
  if (typeError) return fail(*typeError);
  return out;
}

}  // namespace

Result<RemoteVersion> CheckRemoteVersion(const Context& ctx, const std::string& baseURL) {
  std::string url = config::ResolveBaseURL(baseURL);
  while (url.ends_with('/')) url.pop_back();
  url += "/downloads/version.json";
  const std::string prefix = fmt::format("Get {}", goQuote(url));

  // The earlier of our own limit and the caller's deadline bounds the whole
  // request, connecting included.
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout);
  if (auto left = ctx.remaining()) limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(*left));
  if (auto err = ctx.err()) return fail(Error::wrap(prefix, *err));

  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(prefix + ": cannot create HTTP client");

  Transfer t;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string noProxy = noProxyList();
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(limit.count(), 1)));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (auto err = ctx.err()) return fail(Error::wrap(prefix, *err));
    if (t.tooLarge) return fail(prefix + ": release metadata too large");
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return fail(prefix + ": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
    return fail(fmt::format("{}: {}", prefix, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return failf("unexpected status code {}", status);
  return decodeMetadata(t.body);
}

bool IsOutdated(std::string_view current, std::string_view latest) {
  current = normalize(current);
  latest = normalize(latest);
  if (current.empty() || latest.empty() || current == "dev") return false;
  return current < latest;
}

}  // namespace kelvo::version
