#include "shell/terminal_url.h"

#include <cctype>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/strings_fold.h"
#include "core/url_encoding.h"

namespace kelvo::shell {
namespace {

constexpr std::string_view kTerminalPath = "/api/v1/terminal";

// The pieces of a URL that the terminal address keeps.
struct BaseParts {
  std::string scheme;     // lower case
  std::optional<std::string> authority;  // set when the URL had "//"
  std::string opaque;     // "scheme:opaque" URLs
  std::string fragment;   // with its "#", as written
};

Error parseError(std::string_view url, std::string_view reason) {
  return Error::format("parse {}: {}", goQuote(url), reason);
}

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The checks a URL parser makes on the host and port, so that an obviously
// broken base URL is reported as such rather than dialled.
std::optional<std::string> checkAuthority(std::string_view authority) {
  std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  std::string_view port;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fmt::format("invalid port {} after host", goQuote(after));
      port = after;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  for (size_t i = 1; i < port.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(port[i])))
      return fmt::format("invalid port {} after host", goQuote(port));
  if (!host.starts_with('['))
    for (char c : host)
      if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' ||
          c == '}')
        return fmt::format("invalid character {} in host name", goQuote(std::string(1, c)));
  return std::nullopt;
}

Result<BaseParts> splitBase(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return fail(parseError(url, "net/url: invalid control character in URL"));
  BaseParts p;
  std::string_view rest = url;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  if (rest.starts_with(':')) return fail(parseError(url, "missing protocol scheme"));
  if (!rest.empty() && isSchemeStart(rest.front())) {
    size_t i = 1;
    while (i < rest.size() && isSchemeChar(rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') {
      p.scheme = asciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (auto bad = checkAuthority(authority)) return fail(parseError(url, *bad));
    p.authority = std::string(authority);
  } else if (!p.scheme.empty() && !rest.starts_with('/')) {
    p.opaque = std::string(rest);
  } else if (p.scheme.empty()) {
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos)
      return fail(parseError(url, "first path segment in URL cannot contain colon"));
  }
  return p;
}

}  // namespace

Result<std::string> terminalURL(std::string_view baseURL, bool tty, const ShellOptions& opts) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  TRY(BaseParts base, splitBase(baseURL));
  std::string scheme;
  if (base.scheme == "http") {
    scheme = "ws";
  } else if (base.scheme == "https") {
    scheme = "wss";
  } else {
    return failf("unsupported base URL scheme {}", goQuote(base.scheme));
  }

  // A sorted map gives the alphabetical key order of a form encoding.
  std::map<std::string, std::string> params;
  if (opts.IsAddon) {
    params["addon"] = opts.Name;
  } else {
    params["name"] = opts.Name;
    params["bot"] = opts.Name;
  }
  if (!opts.Namespace.empty()) params["namespace"] = opts.Namespace;
  if (!opts.Pod.empty()) params["pod"] = opts.Pod;
  if (!opts.Container.empty()) params["container"] = opts.Container;
  if (!opts.Shell.empty()) params["shell"] = opts.Shell;
  if (!opts.Command.empty() && !opts.CommandFromStdin) params["command"] = opts.Command;
  if (!tty) params["tty"] = "false";

  const std::string query = encodeForm(params);

  std::string out = scheme + ":";
  if (!base.opaque.empty()) {
    out += base.opaque;
  } else {
    out += "//" + base.authority.value_or("");
    out += kTerminalPath;
  }
  out += "?" + query + base.fragment;
  return out;
}

}  // namespace kelvo::shell
