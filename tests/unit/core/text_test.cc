// trimSpace keeps what Go's strings.TrimSpace keeps: pasted tokens and server
// replies are trimmed of Unicode white space at both ends only.

#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  tok en \n", "tok en"},                          // inner white space stays
      {"\xC2\xA0tok\xE3\x80\x80", "tok"},                  // no-break space, ideographic space
      {"\xE2\x80\x8Atok\xE2\x80\xA8\xC2\x85", "tok"},      // hair space; line separator, next line
      {"\xE2\x80\x8Btok", "\xE2\x80\x8Btok"},              // a zero-width space is no white space
      {"tok\xA0", "tok\xA0"},                              // a stray byte is not U+00A0
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << in;
}

}  // namespace
}  // namespace kelvo
