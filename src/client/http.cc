/*
 * Sends a request and follows its redirects until a final answer, all under one deadline.
 * HttpClient::send checks the context and the header fields, then loops: perform makes one
 * exchange over the shared Transport and turns a failed one into an error naming the first
 * request's method. A redirect answer becomes the next request, built from the caller's own
 * headers, with credentials dropped when it leaves the first origin. State that changes from hop
 * to hop lives in locals of send; the client itself holds just the options and the transport.
 */
#include "client/http.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "client/http_status.h"
#include "client/transport.h"
#include "client/url.h"
#include "core/env.h"
#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo::client {
namespace {

// The error text in send spells this number out, so the two have to change together.
constexpr int kMaxRedirects = 10;
constexpr std::string_view kTimeoutAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kTimeoutReadingBody =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

void removeHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return asciiEqualFold(h.first, name); });
}

// Header names are tokens; values carry no control characters, so a value
// taken from a flag cannot smuggle in another header line.
bool validHeaderName(std::string_view name) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  // The unsigned char parameter matters: isalnum is undefined for negative values, which a plain
  // char can hold for bytes from 0x80 up.
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) || kTokenPunct.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Tab is the one control character let through. Bytes from 0x80 up pass as well, because as
// unsigned char they are not below 0x20.
bool validHeaderValue(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// The longest header line the HTTP stack can hold (name and value each, as
// 16-bit lengths): a longer one is refused here, before anything is sent.
constexpr std::size_t kMaxHeaderFieldBytes = 65533;

// Other 3xx answers, such as 300 and 304, are not followed and go back to the caller as they are.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Hosts must be equal as strings, so a subdomain of the first host counts as another origin.
bool sameOrigin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effectivePort() == b.effectivePort();
}

// One request and its answer, without following redirects.
struct Hop {
  // The references and `op` are borrowed: a Hop must not outlive the context, the requests or the
  // proxy configuration it was built from.
  const Context& ctx;
  const Request& request;
  std::string_view op;  // the method of the first request, named in errors
  Clock::time_point deadline;
  // Decides whose error an expired deadline reports: the context's own, or the client's Timeout
  // error.
  bool contextDeadlineFirst;
  const ProxyConfig& proxies;
  std::size_t maxBody;
};

Result<Response> perform(Transport& transport, const Hop& hop) {
  const Request& req = hop.request;
  auto parts = parseUrl(req.url);
  if (!parts) return fail(urlError(hop.op, req.url, parts.error().text()));
  if (parts->scheme != "http" && parts->scheme != "https")
    return fail(urlError(hop.op, req.url, fmt::format("unsupported protocol scheme {}", goQuote(parts->scheme))));
  if (parts->host.empty()) return fail(urlError(hop.op, req.url, "http: no Host in request URL"));

  auto timeout = [&](bool headersDone) {
    if (hop.contextDeadlineFirst) return Context::deadlineError();
    return urlError(hop.op, req.url,
                    Error::make(std::string(headersDone ? kTimeoutReadingBody : kTimeoutAwaitingHeaders))
                        .withKind(ErrorKind::Timeout));
  };
  // The deadline is shared by all hops, so a slow earlier hop can use it up; then no further
  // exchange is started.
  if (Clock::now() >= hop.deadline) return fail(timeout(false));

  auto got = transport.roundTrip({.ctx = hop.ctx,
                                  .request = req,
                                  .url = *parts,
                                  .proxy = hop.proxies.proxyFor(req.url),
                                  .deadline = hop.deadline,
                                  .maxBody = hop.maxBody});
  if (got) {
    got->statusText = statusLine(got->status, got->statusText);
    // `got` carries another error type than this function's result, so the response is moved out
    // rather than `got` returned.
    return std::move(*got);
  }
  using Why = ExchangeFailure::Why;
  switch (got.error().why) {
    case Why::Canceled:
      if (auto e = hop.ctx.err()) return fail(*e);
      return fail(Context::canceledError());
    case Why::DeadlinePassed:
      // The context is asked first, so a cancellation that coincides with the deadline is reported
      // as the context's error and not as a client timeout.
      if (auto e = hop.ctx.err()) return fail(*e);
      return fail(timeout(got.error().headersDone));
    case Why::BodyTooLarge:
      return fail(urlError(hop.op, req.url, fmt::format("http: response body larger than {} bytes", hop.maxBody)));
    case Why::Failed: break;
  }
  return fail(urlError(hop.op, req.url, std::move(got.error().cause)));
}

}  // namespace

void setHeader(Headers& headers, std::string_view name, std::string value) {
  // Removal comes before `name` is copied, so `name` must not point into `headers`. The new field
  // goes to the end, whatever place the old one had.
  removeHeader(headers, name);
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (asciiEqualFold(k, name)) return v;
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)),
      transport_(std::make_unique<Transport>(getEnv("SSL_CERT_FILE"), getEnv("SSL_CERT_DIR"))) {}

// Defined here because the header only declares Transport, and unique_ptr needs the complete type
// to delete it.
HttpClient::~HttpClient() = default;

Result<Response> HttpClient::send(const Context& ctx, const Request& request) {
  if (auto e = ctx.err()) return fail(*e);
  for (const auto& [name, value] : request.headers) {
    if (!validHeaderName(name))
      return fail(
          urlError(request.method, request.url, fmt::format("net/http: invalid header field name {}", goQuote(name))));
    if (!validHeaderValue(value))
      return fail(urlError(request.method, request.url,
                           fmt::format("net/http: invalid header field value for {}", goQuote(name))));
    // The message quotes at most 64 bytes of the name, since the name itself may be the part that
    // is too long.
    if (name.size() > kMaxHeaderFieldBytes || value.size() > kMaxHeaderFieldBytes)
      return fail(urlError(request.method, request.url,
                           fmt::format("net/http: header field {} is longer than {} bytes",
                                       goQuote(name.substr(0, 64)), kMaxHeaderFieldBytes)));
  }

  const auto limit = Clock::now() + options_.timeout;
  const auto ctxDeadline = ctx.deadline();
  // On a tie the context wins. With a 60 s limit and a context ending in 10 s, the deadline is the
  // context's and so is the error.
  const bool contextFirst = ctxDeadline && *ctxDeadline <= limit;
  const ProxyConfig& proxies = options_.proxy ? *options_.proxy : ProxyConfig::environment();
  // Not checked here: perform parses the same URL on the first turn and returns the error if it is
  // malformed.
  auto origin = parseUrl(request.url);

  Request current = request;
  for (int redirects = 0;; ++redirects) {
    Hop hop{ctx, current, request.method, contextFirst ? *ctxDeadline : limit, contextFirst, proxies,
            options_.maxBodyBytes};
    TRY(Response resp, perform(*transport_, hop));
    if (!isRedirect(resp.status)) return resp;
    auto location = resp.header("Location");
    // A redirect status without a target is handed back as the final answer, not as an error.
    if (!location || location->empty()) return resp;
    // A relative Location is resolved against the URL that sent it, not against the first one.
    auto next = resolveUrl(current.url, *location);
    if (!next)
      return fail(urlError(request.method, current.url,
                           fmt::format("failed to parse Location header {}: {}", goQuote(*location), next.error().text())));
    // The counter starts at 0, so ten redirects are followed and up to eleven requests sent; a
    // redirect in the eleventh answer fails.
    if (redirects == kMaxRedirects) return fail(urlError(request.method, *location, "stopped after 10 redirects"));

    Request following;
    following.url = *next;
    // Starting from the caller's headers, not the previous hop's, means credentials dropped for a
    // foreign host return when a later redirect leads back to the first origin.
    following.headers = request.headers;
    if (resp.status == 307 || resp.status == 308) {
      following.method = current.method;
      following.body = current.body;
    } else {
      // The body of `following` stays empty on this path, so the fields describing it are removed
      // too.
      following.method = current.method == "GET" || current.method == "HEAD" ? current.method : "GET";
      removeHeader(following.headers, "Content-Type");
      removeHeader(following.headers, "Content-Length");
    }
    // Credentials go only where the caller sent them.
    auto target = parseUrl(following.url);
    // A URL that cannot be parsed counts as a foreign origin, so doubt also drops the credentials.
    if (!origin || !target || !sameOrigin(*origin, *target)) {
      for (std::string_view name : {"Authorization", "Cookie", "Cookie2", "WWW-Authenticate"})
        removeHeader(following.headers, name);
    }
    current = std::move(following);
  }
}

}  // namespace kelvo::client
