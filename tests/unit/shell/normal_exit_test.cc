/*
 * Pins which errors isNormalExit takes for the normal end of a session, and the text and code that
 * closeError gives. Several cases share their wording but differ in kind or close code and expect
 * opposite answers. Wrapping an error must not change how it is judged.
 */
#include "shell/normal_exit.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

// Judged by the kind each failure got where it happened; an error that only
// reads like a normal end is a failure.
TEST(NormalExit, TellsANormalEndFromAFailure) {
  // A null pointer stands for no error at all, which is a normal end.
  EXPECT_TRUE(isNormalExit(nullptr));
  // Not normal by kind alone as far as this table shows: its case below also carries close code
  // 1006.
  const Error unexpectedEOF = Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream);
  const std::pair<Error, bool> cases[] = {
      {eofError(), true},
      {Error::wrap("read stdin", eofError()), true},
      {closeError(1000), true},
      {closeError(1001, "bye"), true},
      {closeError(1005), true},
      {closeError(1006), true},
      {closeError(1011, "boom"), false},
      {closeError(1002), false},
      {Error::wrap("session", closeError(1000)), true},
      {Error::make("read tcp 1->2: use of closed network connection").withKind(ErrorKind::ConnectionClosed), true},
      {Error::wrap(closeError(1006).text(), unexpectedEOF).withCloseCode(1006), true},
      {Error::make("read tcp 1->2: connection reset by peer").withKind(ErrorKind::ConnectionReset), false},
      {Error::make("write /dev/stdout: broken pipe"), false},
      {Error::exitCode(3), false},
      {Error::make("websocket: close 1000 (normal)"), false},
      {Error::make("read tcp 1->2: use of closed network connection"), false},
  };
  for (const auto& [err, normal] : cases) EXPECT_EQ(isNormalExit(&err), normal) << err.text();
}

TEST(NormalExit, CloseErrorsReadAsAWebSocketLibraryWritesThem) {
  EXPECT_EQ(closeError(1000).text(), "websocket: close 1000 (normal)");
  EXPECT_EQ(closeError(1005).text(), "websocket: close 1005 (no status)");
  EXPECT_EQ(closeError(1011, "shell failed").text(), "websocket: close 1011 (internal server error): shell failed");
  // A code without a known name gets no parentheses, and without a reason no colon follows.
  EXPECT_EQ(closeError(4000).text(), "websocket: close 4000");
  EXPECT_EQ(Error::wrap("session", closeError(1001)).closeCode(), 1001);
}

}  // namespace
}  // namespace kelvo::shell
