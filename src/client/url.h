#pragma once
// The few URL operations the HTTP client and the proxy resolver share: the
// parts they compare (scheme, host, port), the resolution of a redirect's
// Location against the URL that answered it, and the form a URL takes in an
// error text, where a password never appears.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::client {

// The five components of a URI reference (RFC 3986, appendix B), as
// written: the one split under every URL reading of the program (the HTTP
// client's request and redirect URLs, and Go's url.Parse in
// client/url_query.h). A component that is absent is nullopt, which is not
// the same as empty.
struct UrlReference {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

// Splits without checking: a scheme is letters, digits, "+", "-" and "."
// starting with a letter and ending at the first ":", which no "/", "?" or
// "#" precedes.
UrlReference splitUrl(std::string_view url);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without brackets
  std::string port;    // as written; empty when the URL names none
  std::string userinfo;  // "user:password" as written, still escaped
  std::string path;      // as written; may be empty
  std::string query;     // without the "?"

  // The path and query a request line names: "/" when the path is empty.
  std::string requestTarget() const;

  // The port, or the scheme's default when none is written ("" if unknown).
  std::string effectivePort() const;

  // The host and the port as written, as a Host header names them: an IPv6
  // address in brackets, no port when the URL names none.
  std::string hostHeader() const;
};

// Splits an absolute URL (scheme and authority required); fails with a short
// reason in Go's words ("invalid port \":x\" after host").
Result<UrlParts> parseUrl(std::string_view url);

// Resolves `ref` (absolute or relative, as a Location header may be) against
// the absolute URL `base`.
Result<std::string> resolveUrl(std::string_view base, std::string_view ref);

// The URL with any password in its user information replaced by "***", the
// way error texts show it.
std::string redactUrl(std::string_view url);

// The default port of http, https, ws, wss and socks5; "" for other schemes.
std::string defaultPort(std::string_view scheme);

// The failure text of an HTTP request in the form users of Go tools know:
// `Post "https://h/x": <cause>` (method with only its first letter in upper
// case, the redacted URL quoted). The cause stays reachable, its kind too.
Error urlError(std::string_view method, std::string_view url, Error cause);
Error urlError(std::string_view method, std::string_view url, std::string_view cause);

}  // namespace kelvo::client
