// The status line of long waits: drawn in place, cut to the terminal's
// width, safe from what the service says, wiped when done, and nothing at
// all when standard error cannot show it.

#include <gtest/gtest.h>

#include <sstream>

#include "output/progress.h"

namespace kelvo::output {
namespace {

TEST(ProgressLine, RewritesOneLineAndWipesIt) {
  std::ostringstream err;
  {
    ProgressLine line(err, true, 80);
    line.update("Waiting for bot \"a\" to reach ready: phase Pending");
    line.update("Waiting for bot \"a\" to reach ready: phase Running");
  }
  EXPECT_EQ(err.str(),
            "\rWaiting for bot \"a\" to reach ready: phase Pending (0s)\x1b[K"
            "\rWaiting for bot \"a\" to reach ready: phase Running (0s)\x1b[K"
            "\r\x1b[K");
}

TEST(ProgressLine, CutsToTheWidthAndHidesControlCharacters) {
  struct Case {
    int columns;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // One column stays free, so the cursor never wraps to the next line.
      {11, "0123456789abc", "0123456789"},
      {6, "é€😀abc", "é€😀ab"},  // cut by characters, not bytes
      {80, "a\x1b]0;title\x07z", "a?]0;title?z (0s)"},
      {80, "b\xc2\x9b" "31m", "b?31m (0s)"},  // C1 control sequence introducer
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    ProgressLine line(err, true, c.columns);
    line.update(c.text);
    EXPECT_EQ(err.str(), "\r" + c.shown + "\x1b[K") << c.text;
  }
}

TEST(ProgressLine, DisabledWritesNothing) {
  std::ostringstream err;
  {
    ProgressLine line(err, false, 80);
    line.update("Waiting");
    line.clear();
  }
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace kelvo::output
