// Go's url.Parse as the sign-in's pasted answers and the remote shell's base
// URL read it: the parts of what it accepts, and its reason for what it
// refuses.

#include "client/url_query.h"

#include <gtest/gtest.h>

namespace kelvo::client {
namespace {

TEST(ParseGoUrl, KeepsThePartsAsWritten) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* opaque;
    std::optional<std::string> authority;
    const char* path;
    const char* rawQuery;
    std::optional<std::string> fragment;
  } cases[] = {
      {"HTTPS://u:p@h:8080/a%2Fb?x=1&y#f%20", "https", "", "u:p@h:8080", "/a%2Fb", "x=1&y", "f%20"},
      {"http://[fe80::1%25en0]:80/", "http", "", "[fe80::1%25en0]:80", "/", "", std::nullopt},
      {"mailto:x?code=y", "mailto", "x", std::nullopt, "", "code=y", std::nullopt},
      {"///a/b?q", "", "", std::nullopt, "///a/b", "q", std::nullopt},  // no scheme: a path, not an empty host
      {"http:///a", "http", "", "", "/a", "", std::nullopt},
      {"?code=1", "", "", std::nullopt, "", "code=1", std::nullopt},
      {"*", "", "", std::nullopt, "*", "", std::nullopt},
      {"http://h#", "http", "", "h", "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = parseGoUrl(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->opaque, c.opaque) << c.url;
    EXPECT_EQ(u->authority, c.authority) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->rawQuery, c.rawQuery) << c.url;
    EXPECT_EQ(u->fragment, c.fragment) << c.url;
  }
}

TEST(ParseGoUrl, RefusesWithGosReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/\x7f", "net/url: invalid control character in URL"},
      {"://h", "missing protocol scheme"},
      {"1a:b/c", "first path segment in URL cannot contain colon"},
      {"http://[::1", "missing ']' in host"},
      {"http://[::1]x", "invalid port \"x\" after host"},
      {"http://h:port/", "invalid port \":port\" after host"},
      {"http://h{}/", "invalid character \"{\" in host name"},
      {"http://h%41/", "invalid URL escape \"%41\""},  // a host escapes only non-ASCII bytes
      {"http://[fe80::1%25%2F]/", "invalid URL escape \"%2F\""},  // nor may a zone escape a delimiter
      {"http://u\xc3\xa9@h/", "net/url: invalid userinfo"},
      {"http://u:%zz@h/", "invalid URL escape \"%zz\""},
      {"http://h/%zz", "invalid URL escape \"%zz\""},
      {"http://h/%4", "invalid URL escape \"%4\""},
      {"http://h/#%zz", "invalid URL escape \"%zz\""},
      {"mailto:x#%z", "invalid URL escape \"%z\""},  // an opaque URL's fragment is still checked
  };
  for (const auto& [url, want] : cases) {
    auto u = parseGoUrl(url);
    ASSERT_FALSE(u) << url;
    EXPECT_EQ(u.error().text(), want) << url;
  }
  // Control characters count only before the fragment.
  EXPECT_TRUE(parseGoUrl("http://h/#\x01"));
}

TEST(UnescapeTest, QueryAndPathDifferOnPlus) {
  EXPECT_EQ(queryUnescape("a+b%2B"), "a b+");
  EXPECT_EQ(unescapePath("/a+b%2F"), "/a+b/");
  EXPECT_EQ(queryUnescape("%g0"), std::nullopt);
  EXPECT_EQ(unescapePath("/%"), std::nullopt);
}

}  // namespace
}  // namespace kelvo::client
