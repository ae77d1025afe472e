// What reaches a terminal through std::cout: service text cannot drive the
// terminal, whatever pieces it is written in.

#include "output/terminal_stream.h"

#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

#include "output/stream_write.h"

namespace kelvo::output {
namespace {

TEST(TerminalEscapeBuf, EscapesControlsAndKeepsTheLayout) {
  std::ostringstream sink;
  TerminalEscapeBuf filter(sink.rdbuf());
  std::ostream out(&filter);
  // A table row as the tab writer lays it out, with a hostile bot name.
  ASSERT_TRUE(writeOutput(out, "NAME\tSTATE\nevil\x1b]0;owned\a\trunning\n"));
  EXPECT_EQ(sink.str(), "NAME\tSTATE\nevil\\x1b]0;owned\\a\trunning\n");
}

TEST(TerminalEscapeBuf, ACharacterCutBetweenWritesStaysWhole) {
  std::ostringstream sink;
  TerminalEscapeBuf filter(sink.rdbuf());
  std::ostream out(&filter);
  // é, 日 and 😀 each cut after their first byte, then a C1 control cut the
  // same way: the halves are joined before they are judged.
  out << "caf\xC3" << "\xA9 \xE6" << "\x97\xA5 \xF0\x9F" << "\x98\x80 \xC2" << "\x9B";
  out.flush();
  EXPECT_EQ(sink.str(), "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \\u009b");
  // A flush that leaves a sequence unfinished escapes its bytes.
  out << "end\xE6\x97";
  out.flush();
  EXPECT_EQ(sink.str(), "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \\u009bend\\xe6\\x97");
}

}  // namespace
}  // namespace kelvo::output
