#pragma once
// The plain request and response records that every route of kelvo-sim works
// with. They carry no networking types, so routes, the Connect layer and the
// tests never see the HTTP library behind the server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::sim {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // target up to "?", not percent-decoded
  std::string query;   // after "?", raw
  // Header names are stored in lower case; values as received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body exceeded the server's limit; `body` is then empty and the
  // connection is closed after the answer.
  bool body_too_large = false;
  bool from_loopback = false;  // the peer is a loopback address
  // TCP connections the server had accepted when this request came in (this
  // one's included), so a test can tell whether a client kept one alive.
  uint64_t connections_accepted = 0;
  bool tls = false;            // received over HTTPS

  // The first value of a header (name in any letter case); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // "http://host:port" or "https://..." as the client addressed us (Host header).
  std::string origin() const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Answer only after this wait (fault injection, slow handlers).
  std::chrono::milliseconds delay{0};
  // Close the connection without any answer, after `delay`.
  bool drop = false;
  // An answer that is not ready yet: the server asks `later` again, after
  // `delay` and then every few milliseconds, until it gives the answer to
  // send. Nothing is held in between, so other requests go on meanwhile.
  std::function<std::optional<HttpResponse>()> later;

  HttpResponse& set(std::string name, std::string value);

  static HttpResponse text(int status, std::string body);
  static HttpResponse json(int status, std::string body);
  static HttpResponse html(int status, std::string body);
  // 303 See Other to `location` (after a form post) or 302 Found.
  static HttpResponse redirect(std::string location, int status = 302);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// application/x-www-form-urlencoded decoding ("+" is a space). Pairs keep
// their order; a malformed escape is kept literally.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view s);
// The first value of `name` in decoded pairs; empty when absent.
std::string formValue(const std::vector<std::pair<std::string, std::string>>& form, std::string_view name);
// Escapes text for HTML element content and attribute values.
std::string htmlEscape(std::string_view s);

}  // namespace kelvo::sim
