/*
 * Checks the helpers that turn plain text into roff source: escaping, paragraphs, line wrapping
 * and preformatted blocks. Each takes a string and returns a string, so the tests compare whole
 * results and need no set-up.
 */
#include <gtest/gtest.h>

#include "man/roff.h"

namespace kelvo::man {
namespace {

TEST(Roff, EscapesWhatRoffWouldRead) {
  struct Case {
    std::string in, want, why;
  };
  // Bytes C3 A9 form one code point and give one escape; the tab, the newline and byte 01 each
  // become one space.
  const Case cases[] = {
      {"--name", "\\-\\-name", "hyphens copy as ASCII minus"},
      {"C:\\dir", "C:\\edir", "a backslash starts an escape"},
      {".hidden file", "\\&.hidden file", "a leading dot is a request"},
      {"'quoted", "\\&'quoted", "so is a leading quote"},
      {"a.b 'c'", "a.b 'c'", "only at the line's start"},
      {"caf\xC3\xA9", "caf\\[u00E9]", "characters beyond ASCII by code point"},
      {"bad\xFF", "bad\\[uFFFD]", "an invalid byte stays valid input"},
      {"a\tb\nc\x01", "a b c ", "control characters never reach the page"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.want) << c.why;
}

TEST(Roff, ParagraphsFillTextAndKeepIndentedBlocks) {
  // Several blank lines make one break, and indented blocks parted by a blank line stay separate.
  EXPECT_EQ(paragraphs("First line\n  of one paragraph.\n\n\nSecond.\n\n  kelvo apply -f x\n\n  two\n"),
            "First line of one paragraph.\n"
            ".PP\n"
            "Second.\n"
            ".PP\n"
            ".RS 2\n.nf\n  kelvo apply \\-f x\n.fi\n.RE\n"
            ".PP\n"
            ".RS 2\n.nf\n  two\n.fi\n.RE\n");
}

TEST(Roff, WrapsAtSpacesWithinEightyBytes) {
  // Sixteen words and fifteen spaces take 79 bytes; adding " .qqq" would make 84, so it moves
  // down.
  const std::string words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp .qqq";
  const std::string wrapped = wrap(words);
  EXPECT_EQ(wrapped,
            "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp\n"
            "\\&.qqq\n")
      << "a line that starts with a dot is guarded";
  EXPECT_EQ(wrap(std::string(90, 'x') + " y"), std::string(90, 'x') + "\ny\n") << "a longer word stays whole";
  EXPECT_EQ(wrap(""), "");
}

TEST(Roff, PreformattedKeepsEmptyLinesWithoutBlankSource) {
  // A blank source line is a request for space in roff, which lint flags.
  EXPECT_EQ(preformatted("  # one\n  a\n\n  .b\n\n"), ".EX\n  # one\n  a\n\\&\n  .b\n.EE\n");
}

}  // namespace
}  // namespace kelvo::man
