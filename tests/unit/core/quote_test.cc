// Quoting must match Go's strconv.Quote and time's quote byte for byte,
// because every %q in a user-facing message goes through it.

#include "core/quote.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(GoQuote, MatchesStrconvQuote) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},                  // é stays
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},  // 日本
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji stays
      {"<&>'", R"("<&>'")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\xC2\xA0", R"("\u00a0")"},          // no-break space: Zs, not printable
      {"\xC2\xAD", R"("\u00ad")"},          // soft hyphen: Cf
      {"\xE2\x80\x8B", R"("\u200b")"},      // zero width space
      {"\xE2\x80\xA8", R"("\u2028")"},      // line separator
      {"\xEF\xBB\xBF", R"("\ufeff")"},      // byte order mark
      {"\xE3\x80\x80", R"("\u3000")"},      // ideographic space: Zs
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xEE\x80\x80", R"("\ue000")"},      // private use
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},              // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},        // overlong
      {"\xe2\x82" "a", R"("\xe2\x82a")"},
  };
  for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.want) << c.want;
}

TEST(GoQuote, Runes) {
  EXPECT_EQ(goQuoteRune('v'), "'v'");
  EXPECT_EQ(goQuoteRune('\''), R"('\'')");
  EXPECT_EQ(goQuoteRune('"'), "'\"'");
  EXPECT_EQ(goQuoteRune(0xC3), "'\xC3\x83'");  // the byte of a UTF-8 lead, as pflag quotes it
  EXPECT_EQ(goQuoteRune(0x00), R"('\x00')");
  EXPECT_EQ(goQuoteRune(0xD800), "'\xEF\xBF\xBD'");  // invalid runes become U+FFFD
}

TEST(GoIsPrint, Categories) {
  EXPECT_TRUE(goIsPrint(' '));
  EXPECT_TRUE(goIsPrint('~'));
  EXPECT_FALSE(goIsPrint(0x7F));
  EXPECT_FALSE(goIsPrint(0x85));   // Cc
  EXPECT_TRUE(goIsPrint(0xA1));    // Po
  EXPECT_TRUE(goIsPrint(0x0301));  // Mn
  EXPECT_TRUE(goIsPrint(0x1F600));
  EXPECT_FALSE(goIsPrint(0x0378));  // unassigned
  EXPECT_FALSE(goIsPrint(0x2029));  // Zp
  EXPECT_FALSE(goIsPrint(0xE0001));
  EXPECT_FALSE(goIsPrint(0x10FFFF));
}

TEST(TimeQuote, EscapesEveryNonASCIIByte) {
  EXPECT_EQ(timeQuote("5m"), R"("5m")");
  EXPECT_EQ(timeQuote(R"(a"b\)"), R"("a\"b\\")");
  EXPECT_EQ(timeQuote("5\xC3\xA9"), R"("5\xc3\xa9")");
  EXPECT_EQ(timeQuote("\t"), R"("\x09")");
  EXPECT_EQ(timeQuote("\x7f"), "\"\x7f\"");  // DEL is not escaped by Go's time package
  EXPECT_EQ(timeQuote("\xff" "a"), R"("\xffa")");
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Service text on a terminal: what could drive the terminal is escaped as
// strconv.Quote escapes it, while what reads as text, quotes and backslashes
// included, stays as it is and unquoted.
TEST(EscapeControls, EscapesOnlyWhatCouldDriveATerminal) {
  const QuoteCase cases[] = {
      {R"(context "a\b" not found)", R"(context "a\b" not found)"},
      {"\x1b]0;owned\a", R"(\x1b]0;owned\a)"},                     // retitle
      {"\x1b[2J\x1b[H", R"(\x1b[2J\x1b[H)"},                         // clear screen
      {"one\ntwo\r\tthree", R"(one\ntwo\r\tthree)"},                // stays one line
      {"\xC2\x9B" "31m", R"(\u009b31m)"},                             // C1 control sequence introducer
      {"bad \xff byte", R"(bad \xff byte)"},                          // invalid UTF-8
      {"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << goQuote(c.in);
  EXPECT_EQ(escapeControls("a\tb\nc\x1b", "\n\t"), "a\tb\nc\\x1b");  // the layout kept when asked
}

}  // namespace
}  // namespace kelvo
