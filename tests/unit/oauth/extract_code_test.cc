// What a pasted answer of a manual login yields, and the Go query rules
// behind it.
#include <string>

#include <gtest/gtest.h>

#include "client/url_query.h"
#include "oauth/extract_code.h"

namespace kelvo::oauth {
namespace {

// The input is trimmed first. If it contains "?" or "&", the code is looked up in the parsed URL's
// query, and failing that in the raw text after "code=", up to "&" or "#". Otherwise the input is
// taken whole.
TEST(ExtractAuthCode, Cases) {
  struct Case {
    std::string input, want, why;
  };
  // Escapes in the input reveal which route found the code, since only the parsed query is
  // decoded. With "q%41", "?code=q%41" parses and gives "qA", while "1a:b/c?code=q%41" fails to
  // parse and gives the raw "q%41".
  const Case cases[] = {
      {"  abc123 \r\n", "abc123", "a bare code, white space around it"},
      {"\tabc\u00a0", "abc", "Unicode white space is trimmed too"},
      {"", "", "nothing pasted"},
      {"code=abc", "code=abc", "no ? and no &: taken whole"},
      {"code=abc&state=xyz", "abc", "no ?, so no query: the text after code= up to &"},
      {"code=a%2Bb&state=x", "a%2Bb", "that text is not decoded"},
      {"http://127.0.0.1:38080/oauth2/callback?code=a%2Bb&state=s", "a+b", "a full redirect URL, decoded"},
      {"http://127.0.0.1:38080/oauth2/callback?state=s&code=x+y", "x y", "+ in a query value is a space"},
      {"http://127.0.0.1:38080/oauth2/callback?code=one&code=two", "one", "the first value"},
      {"http://h/cb?code=abc#frag", "abc", "the fragment is not part of the query"},
      {"http://h/cb?state=s&error=access_denied", "http://h/cb?state=s&error=access_denied",
       "no code parameter and no code=: taken whole"},
      {"http://h/cb?code=&state=s", "", "an empty code stays empty"},
      {"http://h/cb?code=abc%zz&state=s", "abc%zz", "a bad escape drops the pair: found after code= instead"},
      {"http://h/cb?code=a;b&state=s", "a;b", "a pair with ; is dropped too"},
      {"http://h/cb?state=s&code=abc def", "abc def", "spaces are kept in a parsed query"},
      {"http://h:port/cb?code=abc", "abc", "an invalid port fails the parse: code= finds it"},
      {"http://h/%zz?code=a%2Fb", "a%2Fb", "a bad path escape fails the parse: undecoded"},
      {"http://h{}/cb?code=abc#x", "abc", "an invalid host character fails the parse: cut at #"},
      {"://h/cb?code=abc&x", "abc", "a missing scheme fails the parse"},
      {"1a:b/c?code=q%41", "q%41", "no scheme but a colon in the first segment fails the parse"},
      {"mailto:x?code=q%41", "qA", "an opaque URL still has a query"},
      {"?code=q%41", "qA", "a bare query parses"},
      {"/oauth2/callback?code=x&state=y", "x", "a path and query"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractAuthCode(c.input), c.want) << c.why << ": " << c.input;
}

TEST(ExtractAuthCode, EmptyFirstCodeIsEmpty) {
  // Go's Get reads the first value even when it is empty; the fallback then
  // finds the text after the first "code=", which is empty as well.
  EXPECT_EQ(ExtractAuthCode("http://127.0.0.1:38080/oauth2/callback?code=&code=two"), "");
}

TEST(ParseQuery, KeepsWhatGoKeeps) {
  using namespace client;
  // The empty piece in "&&" is skipped, "c" without "=" gets an empty value, and "=v" keeps its
  // empty name. "d=%zz" is lost to its bad escape and "e=1;2" to its semicolon, without spoiling
  // their neighbours. Duplicates stay, in input order.
  EXPECT_EQ(parseQuery("a=1&b=%20x+y&&c&d=%zz&e=1;2&=v&a=2"),
            (QueryValues{{"a", "1"}, {"b", " x y"}, {"c", ""}, {"", "v"}, {"a", "2"}}));
  EXPECT_EQ(firstQueryValue(parseQuery("x=1&a=2&a=3"), "a"), "2");
  // A missing name reads as "", just like a present but empty one, so callers cannot tell the two
  // apart by this value.
  EXPECT_EQ(firstQueryValue(parseQuery("x=1"), "a"), "");
}

}  // namespace
}  // namespace kelvo::oauth
