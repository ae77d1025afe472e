#include "shell/frames.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

TEST(Frames, EncodesCompactJSONInKeyOrder) {
  EXPECT_EQ(inputFrame("ls -la\n"), R"({"type":"input","data":"ls -la\n"})");
  EXPECT_EQ(resizeFrame(120, 40), R"({"type":"resize","cols":120,"rows":40})");
  EXPECT_EQ(encodeTerminalMessage({.type = "exit", .exit_code = -2}), R"({"type":"exit","exit_code":-2})");
  // Zero and empty values are left out, but the type never is.
  EXPECT_EQ(encodeTerminalMessage({}), R"({"type":""})");
  EXPECT_EQ(resizeFrame(80, 0), R"({"type":"resize","cols":80})");
}

TEST(Frames, EscapesInputLikeAJSONEncoder) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x03", R"(\u0003)"},                       // Ctrl-C travels as a byte
      {"\x1b[A", R"(\u001b[A)"},                   // cursor key
      {"\"\\\t\r", R"(\"\\\t\r)"},
      {"<a&b>", R"(\u003ca\u0026b\u003e)"},        // HTML-safe escaping
      {"h\xc3\xa9", "h\xc3\xa9"},                  // valid UTF-8 stays raw
      {"\xff", R"(\ufffd)"},                       // invalid byte
      {"a\xe2\x82", R"(a\ufffd\ufffd)"},           // chunk cut inside a character: one per byte
      {"\xe2\x80\xa8", R"(\u2028)"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(inputFrame(in), R"({"type":"input","data":")" + want + R"("})") << in;
}

TEST(Frames, RecognisesOnlyExitMessages) {
  struct Case {
    const char* text;
    std::optional<int64_t> exit;  // nullopt: shown as output
  };
  const Case cases[] = {
      {R"({"type":"exit","exit_code":3})", 3},
      {R"({"type":"exit"})", 0},
      {R"({"type":"exit","exit_code":null,"extra":[1,2]})", 0},
      {R"({"TYPE":"exit","Exit_Code":7})", 7},  // keys match in any letter case
      {R"({"type":"EXIT","exit_code":3})", std::nullopt},
      {R"({"type":"output","data":"hi"})", std::nullopt},
      {R"({"type":"exit","exit_code":"3"})", std::nullopt},
      {R"({"type":"exit","exit_code":1.5})", std::nullopt},
      {R"({"type":"exit","cols":70000})", std::nullopt},
      {"{\"type\":\"exit\",\"row\xC5\xBF\":\"x\"}", std::nullopt},  // the long s folds to s: rows, of the wrong type
      {R"({"type":"exit"} trailing)", std::nullopt},
      {R"(["exit"])", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseExitFrame(c.text);
    ASSERT_EQ(got.has_value(), c.exit.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->exitCode, *c.exit) << c.text;
    }
  }
}

}  // namespace
}  // namespace kelvo::shell
