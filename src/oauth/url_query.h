#pragma once
// Reading URLs and query strings the way Go's net/url does, so that a pasted
// redirect address and the browser's callback request yield the same code as
// the Go tools users know: a query pair with a bad escape or a ";" is skipped
// rather than failing the whole query, and an address that Go would refuse to
// parse is refused here too.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::oauth {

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

// url.Parse of `rawURL`: its raw query (the text between the first "?" and
// any "#") when Go would accept the address, nullopt when it would not (a
// control character, a scheme starting with ":", a colon in a first path
// segment without scheme, a bad host, port, user information or escape).
std::optional<std::string> parseURLRawQuery(std::string_view rawURL);

// Percent-decodes a request path ("%2F" becomes "/"); nullopt on a malformed
// escape, which a Go server answers with 400 Bad Request.
std::optional<std::string> unescapePath(std::string_view path);

}  // namespace kelvo::oauth
