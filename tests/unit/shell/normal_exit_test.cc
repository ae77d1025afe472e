#include "shell/normal_exit.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

TEST(NormalExit, TellsANormalEndFromAFailure) {
  EXPECT_TRUE(isNormalExit(nullptr));
  const std::pair<Error, bool> cases[] = {
      {eofError(), true},
      {Error::wrap("read stdin", eofError()), true},
      {closeError(1000), true},
      {closeError(1001, "bye"), true},
      {closeError(1005), true},
      {closeError(1006), true},
      {closeError(1011, "boom"), false},
      {closeError(1002), false},
      {Error::make("read tcp 1->2: use of closed network connection"), true},
      {Error::make("websocket: close 1006 (abnormal closure): unexpected EOF"), true},
      {Error::make("read tcp 1->2: connection reset by peer"), false},
      {Error::make("write /dev/stdout: broken pipe"), false},
      {Error::exitCode(3), false},
  };
  for (const auto& [err, normal] : cases) EXPECT_EQ(isNormalExit(&err), normal) << err.text();
}

TEST(NormalExit, CloseErrorsReadAsAWebSocketLibraryWritesThem) {
  EXPECT_EQ(closeError(1000).text(), "websocket: close 1000 (normal)");
  EXPECT_EQ(closeError(1005).text(), "websocket: close 1005 (no status)");
  EXPECT_EQ(closeError(1011, "shell failed").text(), "websocket: close 1011 (internal server error): shell failed");
  EXPECT_EQ(closeError(4000).text(), "websocket: close 4000");
  EXPECT_EQ(closeCode(Error::wrap("session", closeError(1001))), 1001);
}

}  // namespace
}  // namespace kelvo::shell
