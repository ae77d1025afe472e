/*
 * Pins down how parseUrl splits and normalises an absolute URL, and how resolveUrl applies a
 * reference to a base.
 */
#include "client/url.h"

#include <gtest/gtest.h>

namespace kelvo::client {
namespace {

TEST(UrlTest, SplitsWhatRequestsAndProxiesCompare) {
  auto u = parseUrl("HTTPS://User:pw@Example.COM:8443/a/b?x=1&y=2#frag");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->userinfo, "User:pw");
  EXPECT_EQ(u->requestTarget(), "/a/b?x=1&y=2");
  EXPECT_EQ(u->hostHeader(), "example.com:8443");

  u = parseUrl("http://[::1]:80");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->requestTarget(), "/");
  EXPECT_EQ(u->effectivePort(), "80");
  EXPECT_EQ(u->hostHeader(), "[::1]:80");
  // A port that was not given stays out of the header, while the explicit :80 above is kept
  // although it is the default.
  EXPECT_EQ(parseUrl("ws://h/x")->hostHeader(), "h");

  for (const char* bad : {"example.com/x", "http://host:99999/", "http://host:8x/", "http://ho st/", "http://[::1/"})
    EXPECT_FALSE(parseUrl(bad)) << bad;
}

TEST(UrlTest, ResolvesLocationsAsBrowsersDo) {
  struct Case {
    const char* ref;
    const char* want;
  };
  // The last segment, c, is dropped before joining, so "../d?x" gives /a/d?x, and surplus ".."
  // steps stop at the root. A reference with only a query keeps the whole path.
  const std::string base = "http://h:1/a/b/c?q=1";
  for (const Case& c : {Case{"d", "http://h:1/a/b/d"},
                        Case{"../d?x", "http://h:1/a/d?x"},
                        Case{"../../../d", "http://h:1/d"},
                        Case{"/d/./e/../f", "http://h:1/d/f"},
                        Case{"?z=2", "http://h:1/a/b/c?z=2"},
                        Case{"//other/p", "http://other/p"},
                        Case{"https://x.example/", "https://x.example/"}}) {
    auto got = resolveUrl(base, c.ref);
    ASSERT_TRUE(got) << c.ref << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.ref;
  }
}

}  // namespace
}  // namespace kelvo::client
