#pragma once
// The HTTP client of one command. Every call of the command goes through one
// HttpClient so that connections are kept alive and reused between calls,
// however many calls a command makes in a row. Each request is bounded by a
// per-request limit (60 s by default, covering connect, send, redirects and
// the whole body) and by the caller's context, whichever ends first; a
// cancelled context stops the transfer. Proxies come from ProxyConfig alone;
// TLS peer and host verification are always on, with SSL_CERT_FILE and
// SSL_CERT_DIR honoured. A gzip answer is decoded as Go's client does: the
// client asks for gzip only when the caller named no Accept-Encoding, and the
// body limit applies to the decoded size.
//
// Redirects (at most 10) follow Go's rules: 301, 302 and 303 turn anything but
// GET and HEAD into a GET without body; 307 and 308 keep method and body. The
// Authorization header goes only to the scheme, host and port the request was
// first sent to, so a redirect never hands a token to another server.
//
// Connection pool: idle kept-alive connections in a locked stack (see
// transport.h). A request takes the most recently returned connection to the
// same place, so calls made one after another reuse one warm connection, and
// concurrent calls open connections of their own instead of queueing.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/proxy.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::client {

// The connections behind an HttpClient (see transport.h).
class Transport;

// Header fields in order; names compare case-insensitively.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sets `name` to `value`, replacing every value already there.
void setHeader(Headers& headers, std::string_view name, std::string value);
// The first value of `name`, if any.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  int status = 0;
  // The status as Go's resp.Status reads: "503 Service Unavailable".
  std::string statusText;
  Headers headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpClientOptions {
  // Limit on one request, redirects and body included.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // A larger response body fails the request instead of exhausting memory.
  std::size_t maxBodyBytes = std::size_t{64} << 20;
  // Proxies to use; unset means the process environment, read once.
  std::optional<ProxyConfig> proxy;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and returns whatever response finally arrives, any status
  // included. Failures:
  //  - the context is cancelled or its deadline passes (before or during the
  //    request): the context's own error, code canceled or deadline_exceeded;
  //  - the per-request limit runs out: `Post "<url>": context deadline
  //    exceeded (Client.Timeout exceeded while awaiting headers)`, no code,
  //    of kind Timeout (Go reports it as a deadline exceeded too, but it is
  //    not the caller's context);
  //  - anything else (refused connection, TLS, DNS, proxy, too many
  //    redirects, oversized body): `Post "<url>": <cause>`, no code; a
  //    refused or reset connection, a reply cut short and a TLS failure carry
  //    their ErrorKind.
  // Safe to call from several threads at once.
  Result<Response> send(const Context& ctx, const Request& request);

 private:
  HttpClientOptions options_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace kelvo::client
