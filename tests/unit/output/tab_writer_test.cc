/*
 * Checks that tab-separated text comes out as aligned columns once it is flushed. Layout tests go
 * through layout(), which feeds the pieces to a TabWriter, flushes once and returns the stream's
 * text. A column's width is known only when its block of adjoining lines has ended, so text has to
 * be held back. Other tests cover reuse after a flush and a stream that fails.
 */
#include "output/tab_writer.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvo::output {
namespace {

std::string layout(const std::vector<std::string>& writes) {
  std::ostringstream out;
  TabWriter tw(out);
  for (const auto& w : writes) tw.write(w);
  EXPECT_TRUE(tw.flush().has_value());
  return out.str();
}

struct Case {
  const char* name;
  std::vector<std::string> writes;
  std::string want;
};

TEST(TabWriter, LaysOutLikeGoTabwriter) {
  // A cell ended by a tab is padded to the widest in its block plus three spaces: longer-name has
  // 11 characters, so NAME gets 10 spaces to reach 14. The last cell of a line has no tab after
  // it, so it is neither padded nor widens a column.
  const std::vector<Case> cases = {
      {"header and rows",
       {"NAME\tNAMESPACE\tPHASE\na\tdefault\trunning\nlonger-name\tns\tx\n"},
       "NAME          NAMESPACE   PHASE\n"
       "a             default     running\n"
       "longer-name   ns          x\n"},
      {"a one-cell line ends every block",
       {"a\tb\tc\nxx\ty\nz\n\tq\tr\n"},
       "a    b   c\n"
       "xx   y\n"
       "z\n"
       "   q   r\n"},
      {"empty cells are padded", {"h1\th2\nv1\t\n\tv2\n"}, "h1   h2\nv1   \n     v2\n"},
      {"a line ending in a tab ends in spaces", {"key\t\nlonger\tv\n"}, "key      \nlonger   v\n"},
      // Column 1 exists in lines 1 and 3 only, so each forms its own block
      // inside the one block of column 0.
      {"nested blocks per column",
       {"a\tb\tc\naaaa\tbbbbbb\nx\ty\tz\n"},
       "a      b   c\n"
       "aaaa   bbbbbb\n"
       "x      y   z\n"},
      {"an empty line ends the blocks", {"a\tb\n\nccc\td\n"}, "a   b\n\nccc   d\n"},
      {"widths count code points", {"日本\tx\nab\ty\n"}, "日本   x\nab   y\n"},
      {"an invalid byte counts one", {"\xc3\tx\nab\ty\n"}, "\xc3    x\nab   y\n"},
      {"a character split across writes", {"日", "\xe6", "\x9c\xac\tx\n", "ab\ty\n"}, "日本   x\nab   y\n"},
      {"text after the last newline comes at flush", {"a\tb\ncc\td"}, "a    b\ncc   d"},
      {"a trailing tab without newline", {"a\t"}, "a"},
      {"no tabs at all", {"one\ntwo\n"}, "one\ntwo\n"},
      {"nothing", {}, ""},
      {"only a newline", {"\n"}, "\n"},
      {"vertical tab ends a cell", {"a\vb\ncc\vd\n"}, "a    b\ncc   d\n"},
      {"form feed ends the blocks", {"a\tb\fccc\td\n"}, "a   b\nccc   d\n"},
      // 0xFF brackets text that is one piece: its tab is no cell end, and the
      // brackets take no width.
      {"escaped segment", {"\xff" "a\tb\xff\tc\nxx\ty\n"}, "\xff" "a\tb\xff   c\nxx    y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.writes), c.want) << c.name;
}

TEST(TabWriter, HoldsOutputUntilFlushAndCanBeReused) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.write("a\tb\none line\n");
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(tw.flush().has_value());
  EXPECT_EQ(out.str(), "a   b\none line\n");

  // Widths start afresh after a flush: the first block had a column of 4, this one takes 3 + 3 =
  // 6. The stream only gains text, so the earlier lines stay.
  tw.write("ccc\td\n");
  ASSERT_TRUE(tw.flush().has_value());
  EXPECT_EQ(out.str(), "a   b\none line\nccc   d\n");
}

// A table larger than the blocks flush() writes in: held text first, every
// row in order, one column width across the whole block.
TEST(TabWriter, LargeTableIsWrittenWholeAndInOrder) {
  std::string in = "title\n";
  std::string want = "title\n";
  for (int i = 0; i < 20'000; ++i) {
    in += std::to_string(i) + "\tx\n";
    // The longest number below 20,000 has 5 digits, so the column is 5 + 3 = 8 wide from the first
    // row on. The title has no tab and stays out of the measurement.
    want += std::to_string(i) + std::string(8 - std::to_string(i).size(), ' ') + "x\n";
  }
  EXPECT_EQ(layout({in}), want);
}

TEST(TabWriter, FlushReportsAFailedStream) {
  std::ostream broken(nullptr);
  TabWriter tw(broken);
  tw.write("a\tb\n");
  auto res = tw.flush();
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().text().starts_with("write /dev/stdout: ")) << res.error().text();
}

}  // namespace
}  // namespace kelvo::output
