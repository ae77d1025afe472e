/*
 * Checks and decodes URLs and query strings with one percent-decoder whose strictness depends on
 * the part being read. parseURLRawQuery cuts off the fragment, scheme and query in turn, validates
 * the authority and path, and hands back the query still encoded; parseQuery can then split and
 * decode it, and firstQueryValue picks from the pairs. The validators discard decoded text and ask
 * only whether decoding succeeded. Malformed input gives nullopt or false, except in parseQuery,
 * which drops the pair.
 */
#include "oauth/url_query.h"

namespace kelvo::oauth {
namespace {

// The parts of a URL whose escapes are checked differently.
enum class Mode { Path, Fragment, UserPassword, QueryComponent, Host, Zone };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that isHex has accepted; for others the number is meaningless.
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

// Decodes in a single pass, so output is not decoded again: "%2541" becomes "%41", not "A".
std::optional<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // The length test comes first so that both digits exist before they are read: for "%4", i +
      // 2 equals the size and the escape is refused.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      // For "%4a" this is 4 << 4 | 10 = 74, the letter "J".
      const auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      const bool percent25 = s.substr(i, 3) == "%25";
      // A host may only escape bytes of multi-byte characters, and "%25".
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && !percent25) return std::nullopt;
      // A zone may escape a space or a character it could also hold bare, so "%20" passes and
      // "%2F" does not.
      if (mode == Mode::Zone && !percent25 && v != ' ' && shouldEscapeInHost(v)) return std::nullopt;
      out += static_cast<char>(v);
      i += 3;
    } else if (c == '+') {
      out += mode == Mode::QueryComponent ? ' ' : '+';
      ++i;
    } else {
      const auto u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up pass unescaped, which lets a host contain raw non-ASCII text.
      if ((mode == Mode::Host || mode == Mode::Zone) && u < 0x80 && shouldEscapeInHost(u)) return std::nullopt;
      out += c;
      ++i;
    }
  }
  return out;
}

// Accepts no port at all, and a lone ":" as well; the number's range is not checked.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Looks at characters only. "%" is let through here because validAuthority decodes the text
// afterwards and so checks the escapes.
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

bool validHost(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!validOptionalPort(host.substr(close + 1))) return false;
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // The zone has looser escape rules, so the host is checked in three pieces:
      // "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and "]:80".
      return unescape(host.substr(0, zone), Mode::Host) && unescape(host.substr(zone, close - zone), Mode::Zone) &&
             unescape(host.substr(close), Mode::Host);
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon starts the port, so "h:80" passes and "h:8a" fails.
    if (!validOptionalPort(host.substr(colon))) return false;
  }
  return unescape(host, Mode::Host).has_value();
}

bool validAuthority(std::string_view authority) {
  // The last "@" ends the user information, so in "a@b@h" the host is "h" and the user is "a@b".
  const size_t at = authority.rfind('@');
  if (!validHost(at == std::string_view::npos ? authority : authority.substr(at + 1))) return false;
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return false;
  // The first colon divides name from password; later ones belong to the password.
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return unescape(userinfo, Mode::UserPassword).has_value();
  return unescape(userinfo.substr(0, colon), Mode::UserPassword) &&
         unescape(userinfo.substr(colon + 1), Mode::UserPassword);
}

// Splits off the scheme: the letters, digits, "+", "-" and "." before the
// first ":" when the text starts with a letter. nullopt for a leading ":".
std::optional<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;  // not a scheme after all
  }
  return std::pair{std::string_view{}, raw};
}

}  // namespace

std::optional<std::string> queryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }

std::optional<std::string> unescapePath(std::string_view path) { return unescape(path, Mode::Path); }

QueryValues parseQuery(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    const size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    // Tested before decoding, so a literal ";" drops the pair while an escaped "%3B" is kept as
    // data.
    if (pair.find(';') != std::string_view::npos || pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) continue;
    // A name without "=" gets an empty value, and "a=b=c" gives "a" the value "b=c".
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

std::optional<std::string> parseURLRawQuery(std::string_view rawURL) {
  // The fragment goes first, so a "?" after the "#" is not taken for the start of a query.
  const size_t hash = rawURL.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : rawURL.substr(hash + 1);
  std::string_view u = rawURL.substr(0, hash);

  for (unsigned char c : u)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  if (u == "*") return std::string{};

  auto split = splitScheme(u);
  if (!split) return std::nullopt;
  auto [scheme, rest] = *split;

  std::string_view rawQuery;
  // Cut off before the path and authority are examined, so a "/", ":" or "@" inside the query
  // cannot be mistaken for part of them.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!scheme.empty()) {
      // An opaque URL ("mailto:x?code=y"): nothing more is checked.
      if (!fragment.empty() && !unescape(fragment, Mode::Fragment)) return std::nullopt;
      return std::string(rawQuery);
    }
    // "cache_object:foo/bar" would read as a scheme: Go refuses it.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((!scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (!validAuthority(authority)) return std::nullopt;
  }
  if (!unescape(rest, Mode::Path)) return std::nullopt;
  if (!fragment.empty() && !unescape(fragment, Mode::Fragment)) return std::nullopt;
  // Left encoded, since decoding now would turn "%26" into a "&" that parseQuery would split at.
  return std::string(rawQuery);
}

}  // namespace kelvo::oauth
