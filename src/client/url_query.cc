/*
 * Reads URLs and query strings through one decoder, unescape. parseGoUrl cuts off the fragment,
 * then parseWithoutFragment has splitUrl find the parts and checks the authority and the path.
 * This half runs the decoder only for its errors and drops the decoded text, so apart from the
 * lower-case scheme a GoUrl holds its parts still escaped, and rawQuery is stored with its escapes
 * unchecked. The query functions do return decoded text, and there an error becomes a skipped pair
 * or nullopt.
 */
#include "client/url_query.h"

#include <fmt/format.h>

#include "client/url.h"
#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo::client {
namespace {

// The parts of a URL whose escapes are checked differently.
enum class Mode { Path, Fragment, UserPassword, QueryComponent, Host, Zone };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only for a character isHex accepts: whatever falls through is taken as A to F.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether a character must appear escaped in a host or zone; only these two
// modes reject bare characters.
bool shouldEscapeInHost(unsigned char c) {
  if (isAlnum(c)) return false;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '[': case ']': case '<': case '>': case '"': case '-': case '_': case '.':
    case '~':
      return false;
    default:
      return true;
  }
}

Error escapeError(std::string_view escape) { return Error::format("invalid URL escape {}", goQuote(escape)); }

// Decodes in one pass and stops at the first bad escape or character. Path, Fragment and
// UserPassword behave alike here: each well-formed escape passes and "+" stays a plus.
Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return fail(escapeError(s.substr(i, 3)));
      const auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      const bool percent25 = s.substr(i, 3) == "%25";
      // A host may only escape bytes of multi-byte characters, and "%25".
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && !percent25) return fail(escapeError(s.substr(i, 3)));
      // A zone takes more escapes than a host does: "%20" and "%41" pass here though a host
      // refuses them, while "%2F" fails in both.
      if (mode == Mode::Zone && !percent25 && v != ' ' && shouldEscapeInHost(v))
        return fail(escapeError(s.substr(i, 3)));
      out += static_cast<char>(v);
      i += 3;
    } else if (c == '+') {
      out += mode == Mode::QueryComponent ? ' ' : '+';
      ++i;
    } else {
      const auto u = static_cast<unsigned char>(c);
      if ((mode == Mode::Host || mode == Mode::Zone) && u < 0x80 && shouldEscapeInHost(u))
        return failf("invalid character {} in host name", goQuote(s.substr(i, 1)));
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<std::string> unescapeOrNothing(std::string_view s, Mode mode) {
  auto r = unescape(s, mode);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// "%" passes because checkAuthority checks the escapes afterwards, and "@" because the authority
// is split at its last one, which leaves earlier ones in the user information.
bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;  // includes every byte of a non-ASCII character
    }
  }
  return true;
}

Error invalidPort(std::string_view colonPort) { return Error::format("invalid port {} after host", goQuote(colonPort)); }

Result<void> checkHost(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    if (!validOptionalPort(host.substr(close + 1))) return fail(invalidPort(host.substr(close + 1)));
    // In "[fe80::1%25en0]:80" the zone starts at index 8 and the bracket closes at 14, so
    // "[fe80::1" and "]:80" are checked as host text and "%25en0" as a zone. Checked as a host, a
    // zone with "%20" in it would be refused.
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      TRY_VOID(unescape(host.substr(0, zone), Mode::Host));
      TRY_VOID(unescape(host.substr(zone, close - zone), Mode::Zone));
      TRY_VOID(unescape(host.substr(close), Mode::Host));
      return {};
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return fail(invalidPort(host.substr(colon)));
  }
  TRY_VOID(unescape(host, Mode::Host));
  return {};
}

Result<void> checkAuthority(std::string_view authority) {
  // The last "@" ends the user information: "a@b@h" has the host "h" and the user information
  // "a@b". The host is checked first, so its reason is returned when both are bad.
  const size_t at = authority.rfind('@');
  TRY_VOID(checkHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
  // Checking the two sides apart keeps the colon out of the error: "%4:x" is reported with the
  // escape "%4", not "%4:".
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    TRY_VOID(unescape(userinfo, Mode::UserPassword));
    return {};
  }
  TRY_VOID(unescape(userinfo.substr(0, colon), Mode::UserPassword));
  TRY_VOID(unescape(userinfo.substr(colon + 1), Mode::UserPassword));
  return {};
}

// url.Parse's reading of the URL without its fragment.
Result<GoUrl> parseWithoutFragment(std::string_view u) {
  // The bytes must be read as unsigned: in a signed char, a byte from 0x80 up is negative and
  // would count as a control character.
  for (unsigned char c : u)
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  GoUrl out;
  if (u == "*") {
    out.path = "*";
    return out;
  }
  // Without this test ":x" would still be refused further down, but with the reason about a colon
  // in the first path segment.
  if (u.starts_with(':')) return fail("missing protocol scheme");

  const UrlReference r = splitUrl(u);
  if (r.scheme) out.scheme = asciiLower(*r.scheme);
  if (r.query) out.rawQuery = *r.query;
  // What follows the scheme and precedes the query, as Go sees it.
  std::string_view rest = u.substr(r.scheme ? r.scheme->size() + 1 : 0);
  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with('/')) {
    if (r.scheme) {
      out.opaque = std::string(rest);  // "mailto:x?code=y": nothing more is checked
      return out;
    }
    // "cache_object:foo/bar" would read as a scheme: Go refuses it.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return fail("first path segment in URL cannot contain colon");
  }
  std::string_view path = r.path;
  if (r.authority && !r.scheme && rest.starts_with("///")) {
    path = rest;  // "///x" without a scheme is a path, not an empty host
  } else if (r.authority) {
    TRY_VOID(checkAuthority(*r.authority));
    out.authority = std::string(*r.authority);
  }
  TRY_VOID(unescape(path, Mode::Path));
  out.path = std::string(path);
  return out;
}

}  // namespace

// The fragment is cut first, so a "?" behind the "#" belongs to it: "a#b?c" has the fragment "b?c"
// and no query. "a#" gives an empty fragment, "a" gives nullopt.
Result<GoUrl> parseGoUrl(std::string_view rawURL) {
  const size_t hash = rawURL.find('#');
  TRY(GoUrl out, parseWithoutFragment(rawURL.substr(0, hash)));
  if (hash != std::string_view::npos) {
    std::string_view fragment = rawURL.substr(hash + 1);
    TRY_VOID(unescape(fragment, Mode::Fragment));
    out.fragment = std::string(fragment);
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view s) { return unescapeOrNothing(s, Mode::QueryComponent); }

std::optional<std::string> unescapePath(std::string_view path) { return unescapeOrNothing(path, Mode::Path); }

// "a=1&b;c=2&d=%zz&e" gives ("a", "1") and ("e", ""): the second pair holds a ";" and the third a
// bad escape. Names that repeat are all kept.
QueryValues parseQuery(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    const size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos || pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) continue;
    // The case without "=" needs its own branch: npos + 1 wraps to 0, and substr(0) would return
    // the whole pair as the value.
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string firstQueryValue(const QueryValues& values, std::string_view name) {
  for (const auto& [k, v] : values)
    if (k == name) return v;
  return {};
}

}  // namespace kelvo::client
