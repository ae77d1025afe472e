#pragma once
// Reading URLs and query strings the way Go's net/url does, so that a pasted
// redirect address, the browser's callback request and the service base URL
// of the remote shell are read as the Go tools users know read them: a query
// pair with a bad escape or a ";" is skipped rather than failing the whole
// query, and an address that Go would refuse to parse is refused here too,
// with Go's reason.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace kelvo::client {

// A URL that url.Parse accepts, its parts as written.
struct GoUrl {
  std::string scheme;                    // lower case; empty when none
  std::string opaque;                    // the rest of "scheme:opaque" URLs
  std::optional<std::string> authority;  // "user@host:port", set when the URL had one
  std::string path;
  std::string rawQuery;                  // between the first "?" and any "#"
  std::optional<std::string> fragment;   // after the "#"
};

// url.Parse: fails with Go's reason ("missing protocol scheme", "invalid port
// \":x\" after host", "net/url: invalid control character in URL", "invalid
// URL escape \"%zz\"", ...), without the "parse %q: " that callers put
// before it.
Result<GoUrl> parseGoUrl(std::string_view rawURL);

// Query pairs in their order, names and values decoded.
using QueryValues = std::vector<std::pair<std::string, std::string>>;

// url.QueryUnescape: "%XX" decoded, "+" read as a space; nullopt on a
// malformed escape.
std::optional<std::string> queryUnescape(std::string_view s);

// url.ParseQuery, keeping what it keeps: pairs joined by "&", split at the
// first "="; a pair holding ";" or a malformed escape is left out.
QueryValues parseQuery(std::string_view rawQuery);

// The first value of `name`, or empty (url.Values.Get).
std::string firstQueryValue(const QueryValues& values, std::string_view name);

// Percent-decodes a request path ("%2F" becomes "/"); nullopt on a malformed
// escape, which a Go server answers with 400 Bad Request.
std::optional<std::string> unescapePath(std::string_view path);

}  // namespace kelvo::client
