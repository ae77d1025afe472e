#include "client/http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "client/http_status.h"
#include "client/url.h"
#include "core/build_info.h"
#include "core/env.h"
#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo::client {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxIdleHandles = 4;
constexpr long kConnectTimeoutMs = 30'000;
constexpr std::string_view kTimeoutAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kTimeoutReadingBody =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

// HTTP's optional white space around a header field's name and value: only
// spaces and tabs.
std::string_view trimOptionalWhitespace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void removeHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return asciiEqualFold(h.first, name); });
}

// Header names are tokens; values carry no control characters, so a value
// taken from a flag cannot smuggle in another header line.
bool validHeaderName(std::string_view name) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) || kTokenPunct.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool validHeaderValue(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  const Context* ctx = nullptr;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  bool headersDone = false;  // the final header block has ended; the body follows
  std::string reason;
  Headers headers;
  std::string body;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->body.size() + len > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer or a redirect hop's headers
    // are forgotten. "HTTP/1.1 503 Service Unavailable", "HTTP/2 200 ".
    t->headers.clear();
    t->headersDone = false;
    t->reason.clear();
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    size_t sp2 = rest.find(' ');
    if (sp2 != std::string_view::npos) t->reason = rest.substr(sp2 + 1);
  } else if (line.empty()) {
    t->headersDone = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(trimOptionalWhitespace(line.substr(0, colon))),
                            std::string(trimOptionalWhitespace(line.substr(colon + 1))));
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->done() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effectivePort() == b.effectivePort();
}

}  // namespace

void setHeader(Headers& headers, std::string_view name, std::string value) {
  removeHeader(headers, name);
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (asciiEqualFold(k, name)) return v;
  return std::nullopt;
}

struct HandlePool {
  std::mutex mu;
  std::vector<CURL*> idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  HandlePool() {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<HandlePool*>(user)->locks[static_cast<size_t>(data)].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<HandlePool*>(user)->locks[static_cast<size_t>(data)].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~HandlePool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share != nullptr) curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h != nullptr && share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
    return h;
  }

  // Options are reset (the share and live connections stay), so nothing of
  // one request, such as its header list, leaks into the next.
  void give(CURL* h) {
    curl_easy_reset(h);
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

namespace {

// Borrows one easy handle for the length of a transfer.
class Lease {
 public:
  explicit Lease(HandlePool& pool) : pool_(pool), h_(pool.take()) {}
  ~Lease() {
    if (h_ != nullptr) pool_.give(h_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return h_; }

 private:
  HandlePool& pool_;
  CURL* h_;
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)),
      caFile_(getEnv("SSL_CERT_FILE")),
      caPath_(getEnv("SSL_CERT_DIR")) {
  globalInit();
  pool_ = std::make_unique<HandlePool>();
}

HttpClient::~HttpClient() = default;

namespace {

// One request and its answer, without following redirects.
struct Hop {
  const Context& ctx;
  const Request& request;
  std::string_view op;  // the method of the first request, named in errors
  Clock::time_point deadline;
  bool contextDeadlineFirst;
  const ProxyConfig& proxies;
  std::size_t maxBody;
  const std::string& caFile;
  const std::string& caPath;
};

Error timeoutError(const Hop& hop, bool headersDone) {
  if (hop.contextDeadlineFirst) return Context::deadlineError();
  return urlError(hop.op, hop.request.url,
                  Error::make(std::string(headersDone ? kTimeoutReadingBody : kTimeoutAwaitingHeaders))
                      .withKind(ErrorKind::Timeout));
}

// The kind of a failed transfer that callers tell apart, if it is one.
std::optional<ErrorKind> transferFailureKind(CURLcode rc, long osErrno) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) return ErrorKind::ConnectionRefused;
      return std::nullopt;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (osErrno == ECONNRESET) return ErrorKind::ConnectionReset;
      return std::nullopt;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return ErrorKind::EndOfStream;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return ErrorKind::Tls;
    default: return std::nullopt;
  }
}

Result<Response> perform(HandlePool& pool, const Hop& hop) {
  const Request& req = hop.request;
  auto parts = parseUrl(req.url);
  if (!parts) return fail(urlError(hop.op, req.url, parts.error().text()));
  if (parts->scheme != "http" && parts->scheme != "https")
    return fail(urlError(hop.op, req.url, fmt::format("unsupported protocol scheme {}", goQuote(parts->scheme))));
  if (parts->host.empty()) return fail(urlError(hop.op, req.url, "http: no Host in request URL"));

  auto left = std::chrono::ceil<std::chrono::milliseconds>(hop.deadline - Clock::now());
  if (left.count() <= 0) return fail(timeoutError(hop, false));

  Lease lease(pool);
  CURL* h = lease.get();
  if (h == nullptr) return fail(urlError(hop.op, req.url, "cannot create a libcurl handle"));

  Transfer t;
  t.ctx = &hop.ctx;
  t.maxBody = hop.maxBody;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  std::string proxy = hop.proxies.proxyFor(req.url).value_or("");
  // Go's SOCKS5 dialer lets the proxy resolve host names.
  if (proxy.starts_with("socks5://")) proxy.replace(0, 6, "socks5h");
  std::string userAgent = fmt::format("kelvo/{}", buildinfo::kVersion);

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Set both explicitly: an empty proxy turns libcurl's environment lookup
  // off, and an explicit (empty) exemption list stops it reading NO_PROXY.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!hop.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, hop.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, hop.caFile.c_str());
  }
  if (!hop.caPath.empty()) {
    curl_easy_setopt(h, CURLOPT_CAPATH, hop.caPath.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, hop.caPath.c_str());
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, static_cast<long>(left.count())));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(hop.maxBody));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());

  bool sendsBody = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "GET" && !sendsBody) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (sendsBody) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  // "Expect:" keeps libcurl from pausing large bodies for a 100 Continue, and
  // an empty Content-Type stops it inventing a form type for a bare body.
  std::vector<std::string> lines{"Expect:"};
  if (sendsBody && !findHeader(req.headers, "Content-Type")) lines.emplace_back("Content-Type:");
  // "Name;" is libcurl's way to send a header with an empty value.
  for (const auto& [name, value] : req.headers) lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  Slist headers;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail(urlError(hop.op, req.url, "out of memory"));
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (auto e = hop.ctx.err()) return fail(*e);
    if (rc == CURLE_OPERATION_TIMEDOUT) return fail(timeoutError(hop, t.headersDone));
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(urlError(hop.op, req.url, fmt::format("http: response body larger than {} bytes", hop.maxBody)));
    Error cause(errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc));
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    if (auto kind = transferFailureKind(rc, osErrno)) cause = std::move(cause).withKind(*kind);
    return fail(urlError(hop.op, req.url, std::move(cause)));
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Response resp;
  resp.status = static_cast<int>(status);
  resp.statusText = statusLine(resp.status, t.reason);
  resp.headers = std::move(t.headers);
  resp.body = std::move(t.body);
  return resp;
}

}  // namespace

Result<Response> HttpClient::send(const Context& ctx, const Request& request) {
  if (auto e = ctx.err()) return fail(*e);
  for (const auto& [name, value] : request.headers) {
    if (!validHeaderName(name))
      return fail(
          urlError(request.method, request.url, fmt::format("net/http: invalid header field name {}", goQuote(name))));
    if (!validHeaderValue(value))
      return fail(urlError(request.method, request.url,
                           fmt::format("net/http: invalid header field value for {}", goQuote(name))));
  }

  const auto limit = Clock::now() + options_.timeout;
  const auto ctxDeadline = ctx.deadline();
  const bool contextFirst = ctxDeadline && *ctxDeadline <= limit;
  const ProxyConfig& proxies = options_.proxy ? *options_.proxy : ProxyConfig::environment();
  auto origin = parseUrl(request.url);

  Request current = request;
  for (int redirects = 0;; ++redirects) {
    Hop hop{ctx, current, request.method, contextFirst ? *ctxDeadline : limit, contextFirst,
            proxies, options_.maxBodyBytes, caFile_, caPath_};
    TRY(Response resp, perform(*pool_, hop));
    if (!isRedirect(resp.status)) return resp;
    auto location = resp.header("Location");
    if (!location || location->empty()) return resp;
    auto next = resolveUrl(current.url, *location);
    if (!next)
      return fail(urlError(request.method, current.url,
                           fmt::format("failed to parse Location header {}: {}", goQuote(*location), next.error().text())));
    if (redirects == kMaxRedirects) return fail(urlError(request.method, *location, "stopped after 10 redirects"));

    Request following;
    following.url = *next;
    following.headers = request.headers;
    if (resp.status == 307 || resp.status == 308) {
      following.method = current.method;
      following.body = current.body;
    } else {
      following.method = current.method == "GET" || current.method == "HEAD" ? current.method : "GET";
      removeHeader(following.headers, "Content-Type");
      removeHeader(following.headers, "Content-Length");
    }
    // Credentials go only where the caller sent them.
    auto target = parseUrl(following.url);
    if (!origin || !target || !sameOrigin(*origin, *target)) {
      for (std::string_view name : {"Authorization", "Cookie", "Cookie2", "WWW-Authenticate"})
        removeHeader(following.headers, name);
    }
    current = std::move(following);
  }
}

}  // namespace kelvo::client
