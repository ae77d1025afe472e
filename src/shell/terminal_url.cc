/*
 * Turns an http or https base URL into the WebSocket address of the terminal endpoint: the scheme
 * is mapped to ws or wss, the options become a query, and the pieces are joined. Empty optional
 * parameters are left out, while the name is sent even when empty.
 */
#include "shell/terminal_url.h"

#include <map>

#include "client/url_query.h"
#include "core/quote.h"
#include "core/url_encoding.h"

namespace kelvo::shell {
namespace {

constexpr std::string_view kTerminalPath = "/api/v1/terminal";

}  // namespace

Result<std::string> terminalURL(std::string_view baseURL, bool tty, const ShellOptions& opts) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  auto parsed = client::parseGoUrl(baseURL);
  if (!parsed) return failf("parse {}: {}", goQuote(baseURL), parsed.error().text());
  const client::GoUrl& base = *parsed;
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
  // When both are set, standard input wins: the command text then travels as input frames instead
  // of in the address.
  if (!opts.Command.empty() && !opts.CommandFromStdin) params["command"] = opts.Command;
  if (!tty) params["tty"] = "false";

  const std::string query = encodeForm(params);

  std::string out = scheme + ":";
  // A base with an opaque part keeps it unchanged after the new scheme and gets no terminal path.
  if (!base.opaque.empty()) {
    out += base.opaque;
  } else {
    out += "//" + base.authority.value_or("");
    out += kTerminalPath;
  }
  out += "?" + query;
  if (base.fragment) out += "#" + *base.fragment;
  return out;
}

}  // namespace kelvo::shell
