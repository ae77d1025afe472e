// The JSON string writer behind the version report and the terminal's frames:
// it must give the exact bytes Go's encoder gives, because scripts compare the
// report and the service reads the frames.

#include <gtest/gtest.h>

#include "core/json_string.h"

namespace kelvo {
namespace {

TEST(GoJSONString, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain é ü 日本", R"("plain é ü 日本")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},             // truncated sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},   // a surrogate is invalid
      {"\xc0\xaf", R"("\ufffd\ufffd")"},             // so is an overlong form
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD stays raw
  };
  for (const auto& c : cases) EXPECT_EQ(goJSONString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvo
