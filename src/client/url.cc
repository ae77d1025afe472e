#include "client/url.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo::client {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Reads one part; an absent part is "".
std::string getPart(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

std::string UrlParts::effectivePort() const { return port.empty() ? defaultPort(scheme) : port; }

Result<UrlParts> parseUrl(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return fail("out of memory");
  std::string s(url);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), kParseFlags); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  UrlParts p;
  p.scheme = asciiLower(getPart(u.get(), CURLUPART_SCHEME));
  p.host = asciiLower(getPart(u.get(), CURLUPART_HOST));
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  p.port = getPart(u.get(), CURLUPART_PORT);
  return p;
}

Result<std::string> resolveUrl(std::string_view base, std::string_view ref) {
  UrlHandle u(curl_url());
  if (!u) return fail("out of memory");
  std::string b(base), r(ref);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), kParseFlags); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), kParseFlags); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  return getPart(u.get(), CURLUPART_URL);
}

std::string redactUrl(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t auth_begin = scheme_end + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_begin, auth_end - auth_begin);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_begin + colon + 1));
  out += "***";
  out += url.substr(auth_begin + at);
  return out;
}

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
