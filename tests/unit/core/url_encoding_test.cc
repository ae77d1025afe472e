// Query and form encoding shared by the OAuth requests, the terminal address
// and the local platform: Go's url.QueryEscape and url.Values.Encode.

#include "core/url_encoding.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Form, EscapesLikeAURLQuery) {
  EXPECT_EQ(queryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(queryEscape("a b+c/d?e=f&g%"), "a+b%2Bc%2Fd%3Fe%3Df%26g%25");
  EXPECT_EQ(queryEscape("\xC3\xA9\n"), "%C3%A9%0A");
}

TEST(Form, PairsInByteOrderOfTheirNames) {
  EXPECT_EQ(encodeForm({{"b", "2"}, {"a b", "x y"}, {"B", ""}}), "B=&a+b=x+y&b=2");
  EXPECT_EQ(encodeForm({}), "");
}

}  // namespace
}  // namespace kelvo
