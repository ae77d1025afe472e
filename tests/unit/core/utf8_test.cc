// The one UTF-8 decoder behind quoting, folding, cell widths and the JSON and
// YAML writers: every invalid form must read as one byte of U+FFFD, exactly
// as Go's utf8.DecodeRuneInString reads it.

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace kelvo::utf8 {
namespace {

TEST(Utf8, DecodesAsGoDoes) {
  struct Case {
    std::string in;
    char32_t value;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},  // the last code point
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},       // a real U+FFFD is valid
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong, three bytes
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 1, false},          // cut off
      {"\xE2\x41\x41", 0xFFFD, 1, false},      // not a continuation
  };
  for (const auto& c : cases) {
    const Rune r = decode(c.in, 0);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
    EXPECT_EQ(r.valid, c.valid) << c.in;
  }
}

TEST(Utf8, CountsAndValidatesByteByByteOverInvalidInput) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(runeCount("\xE2\x82x"), 3u);  // two invalid bytes, then x
  EXPECT_TRUE(valid("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(valid("ok\xC0\xAF"));
  EXPECT_FALSE(valid("\xED\xA0\x80"));
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t r : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) append(out, r);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kelvo::utf8
