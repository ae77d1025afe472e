// URLs and the proxy variables, fields cut at NUL bytes: a request URL, a
// redirect's Location, then HTTP_PROXY, HTTPS_PROXY and NO_PROXY.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/proxy.h"
#include "client/url.h"
#include "fuzz_input.h"

using namespace kelvo::client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = kelvo::fuzz::splitFields(kelvo::fuzz::asText(data, size), 5);
  f.resize(5);
  const std::string& url = f[0];

  if (auto parts = parseUrl(url)) (void)parts->effectivePort();
  if (auto resolved = resolveUrl(url, f[1])) (void)parseUrl(*resolved);
  (void)redactUrl(url);
  (void)redactUrl(f[1]);

  ProxyConfig proxies(ProxyEnv{.httpProxy = f[2], .httpsProxy = f[3], .noProxy = f[4], .cgi = (size & 1) != 0});
  (void)proxies.proxyFor(url);
  return 0;
}
