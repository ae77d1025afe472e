/*
 * Splits, checks, resolves and prints URLs. splitUrl only cuts text at its delimiters and never
 * fails; parseUrl builds on it, validates the pieces and yields the lower-cased, unbracketed host
 * that the UrlParts methods turn back into request text. resolveUrl splits base and reference,
 * combines them, and passes the result through parseUrl before returning it. urlError quotes a URL
 * in an error only after redactUrl has masked its password.
 */
#include "client/url.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo::client {

UrlReference splitUrl(std::string_view s) {
  UrlReference r;
  size_t colon = s.find(':');
  size_t delim = s.find_first_of("/?#");
  // A colon counts as a scheme's end only before the first of "/?#", so "/a:b" is all path.
  // "localhost:8080" does split, into scheme "localhost" and path "8080", which parseUrl then
  // refuses for its missing host.
  if (colon != std::string_view::npos && colon > 0 && (delim == std::string_view::npos || colon < delim) &&
      std::isalpha(static_cast<unsigned char>(s[0])) &&
      std::ranges::all_of(s.substr(0, colon), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    r.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  // The fragment goes first because it may contain a question mark: "a#b?c" has the fragment "b?c"
  // and no query.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    r.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    r.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (s.starts_with("//")) {
    size_t end = s.find('/', 2);
    r.authority = s.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  r.path = s;
  return r;
}

namespace {

// RFC 3986 section 5.2.4: "." and ".." segments resolved away.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  // Each round shortens in or finishes it. For "/a/b/../c", out grows to "/a/b", "/../c" cuts it
  // back to "/a" and leaves "/c", giving "/a/c". A final "/.." leaves "/", so "/a/b/.." becomes
  // "/a/".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t last = out.rfind('/');
      // With nothing left to remove, out stays empty, so surplus ".." segments stop at the root.
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading slash stays with its segment.
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c". A base with a host
// but no path gets a slash first, or the reference would run into the host name.
std::string mergePaths(const UrlReference& base, std::string_view ref) {
  if (base.authority && base.path.empty()) return "/" + std::string(ref);
  size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(ref);
  return std::string(base.path.substr(0, slash + 1)) + std::string(ref);
}

// Takes the path separately because the one in r may still hold dot segments. Parts are tested for
// presence, not emptiness, so a bare "?" survives.
std::string recompose(const UrlReference& r, const std::string& path) {
  std::string out;
  if (r.scheme) out.append(*r.scheme).push_back(':');
  if (r.authority) out.append("//").append(*r.authority);
  out += path;
  if (r.query) out.append("?").append(*r.query);
  if (r.fragment) out.append("#").append(*r.fragment);
  return out;
}

bool validHostChar(unsigned char c) {
  // Letters, digits, the unreserved and sub-delimiter marks, and the percent
  // sign of an escape; no spaces, controls or delimiters.
  return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos ||
         c >= 0x80;
}

}  // namespace

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

// "host:" and "host" both store an empty port and so get the scheme's default; an unknown scheme
// yields an empty string.
std::string UrlParts::effectivePort() const { return port.empty() ? defaultPort(scheme) : port; }

std::string UrlParts::hostHeader() const {
  // parseUrl strips the brackets of an IPv6 host, so they are put back: "::1" with port 8080
  // becomes "[::1]:8080".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? out : out + ":" + port;
}

std::string UrlParts::requestTarget() const {
  std::string target = path.empty() ? "/" : path;
  if (!query.empty()) target.append("?").append(query);
  return target;
}

Result<UrlParts> parseUrl(std::string_view url) {
  // Checked before any splitting, since a raw space or line break in the path would otherwise be
  // carried into requestTarget.
  if (std::ranges::any_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f || c == ' '; }))
    return fail("invalid control character in URL");
  UrlReference r = splitUrl(url);
  if (!r.scheme) return fail("missing protocol scheme");
  if (!r.authority) return fail("missing host in URL");
  UrlParts p;
  p.scheme = asciiLower(*r.scheme);
  std::string_view authority = *r.authority;
  // The last "@" ends the userinfo, so "u:p@ss@h" gives "u:p@ss" and host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    p.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':'))
      return fail(fmt::format("invalid port {} after host", goQuote(rest)));
    if (!rest.empty()) port = rest.substr(1);
    if (host.empty() || !std::ranges::all_of(host, [](unsigned char c) {
          return std::isxdigit(c) || c == ':' || c == '.' || c == '%';
        }))
      return fail(fmt::format("invalid IPv6 host {}", goQuote(host)));
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets fails below: "::1" splits into host ":" and port "1", and
    // validHostChar takes no colon.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!std::ranges::all_of(host, validHostChar))
      return fail(fmt::format("invalid character {} in host name", goQuote(host)));
  } else if (!std::ranges::all_of(host, validHostChar)) {
    return fail(fmt::format("invalid character {} in host name", goQuote(host)));
  }
  // The order matters: stoul runs only on one to five digits, so it cannot throw. An empty port
  // passes.
  if (!std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c) != 0; }) || port.size() > 5 ||
      (!port.empty() && std::stoul(std::string(port)) > 65535))
    return fail(fmt::format("invalid port {} after host", goQuote(":" + std::string(port))));
  p.host = asciiLower(host);
  p.port = port;
  p.path = r.path;
  if (r.query) p.query = *r.query;
  return p;
}

Result<std::string> resolveUrl(std::string_view base, std::string_view ref) {
  UrlReference b = splitUrl(base);
  if (!b.scheme) return fail("missing protocol scheme");
  UrlReference r = splitUrl(ref);
  UrlReference t;
  std::string path;
  if (r.scheme) {
    t = r;
    path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.query = r.query;
      path = removeDotSegments(r.path);
    } else {
      t.authority = b.authority;
      if (r.path.empty()) {
        path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        path = removeDotSegments(r.path.starts_with('/') ? std::string(r.path) : mergePaths(b, r.path));
        t.query = r.query;
      }
    }
  }
  // The base's fragment is never inherited, even by an empty reference.
  t.fragment = r.fragment;
  std::string out = recompose(t, path);
  // Parsed only as a check; the caller gets the text as composed, with its letter case kept.
  if (auto parsed = parseUrl(out); !parsed) return fail(parsed.error());
  return out;
}

std::string redactUrl(std::string_view url) {
  // Works on the raw text without parseUrl, so URLs that fail to parse can be masked too.
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t auth_begin = scheme_end + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_begin, auth_end - auth_begin);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // Looks only before the "@", so the colon of a port is not mistaken for the start of a password.
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_begin + colon + 1));
  out += "***";
  out += url.substr(auth_begin + at);
  return out;
}

// The method is recased for the message, "GET" to "Get", and the cause is wrapped behind it.
Error urlError(std::string_view method, std::string_view url, Error cause) {
  std::string op;
  if (!method.empty()) {
    op += static_cast<char>(std::toupper(static_cast<unsigned char>(method[0])));
    op += asciiLower(method.substr(1));
  }
  return Error::wrap(fmt::format("{} {}", op, goQuote(redactUrl(url))), std::move(cause));
}

Error urlError(std::string_view method, std::string_view url, std::string_view cause) {
  return urlError(method, url, Error(std::string(cause)));
}

}  // namespace kelvo::client
