// The JSON string and YAML scalar writers behind the report: each must give
// the exact bytes the Go encoders give, because scripts compare the output.

#include <gtest/gtest.h>

#include "version/json_string.h"
#include "version/yaml_scalar.h"

namespace kelvo::version {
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

TEST(YAMLEntry, ScalarStyles) {
  struct Case {
    std::string value;
    std::string written;
  } cases[] = {
      // Plain: reads back as the same string.
      {"2026.1009.1757", "2026.1009.1757"},
      {"v2026.1010.0000", "v2026.1010.0000"},
      {"332fd8a", "332fd8a"},
      {"https://dl.test/a?b=1&c=<d>#e", "https://dl.test/a?b=1&c=<d>#e"},
      {"1e400", "1e400"},            // overflows, so it stays a string
      {"2026-13-01", "2026-13-01"},  // no such month: not a timestamp
      {"0x", "0x"},
      {"it's", "it's"},
      {"<<", "<<"},
      {"-dev", "-dev"},
      {"é", "é"},
      // Double-quoted: would read back as another type.
      {"", R"("")"},
      {"2026-10-09T17:57:09Z", R"("2026-10-09T17:57:09Z")"},
      {"2026-10-09", R"("2026-10-09")"},
      {"2024-1-2 3:04:05.5", R"("2024-1-2 3:04:05.5")"},
      {"2024-02-29t10:00:00+02:00", R"("2024-02-29t10:00:00+02:00")"},
      {"1234567", R"("1234567")"},
      {"0777", R"("0777")"},
      {"1_000", R"("1_000")"},
      {"-0x1F", R"("-0x1F")"},
      {"18446744073709551615", R"("18446744073709551615")"},
      {"1.0", R"("1.0")"},
      {".5", R"(".5")"},
      {"+1e3", R"("+1e3")"},
      {"true", R"("true")"},
      {"False", R"("False")"},
      {"yes", R"("yes")"},
      {"off", R"("off")"},
      {"~", R"("~")"},
      {"null", R"("null")"},
      {".inf", R"(".inf")"},
      {"12:30", R"("12:30")"},
      // Single-quoted: a string, but plain style cannot hold it.
      {"-", "'-'"},
      {"- x", "'- x'"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"#x", "'#x'"},
      {"'q'", "'''q'''"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"---", "'---'"},
      // Double-quoted with escapes: characters no other style can carry.
      {"tab\there", R"("tab\there")"},
      {"cr\rx", R"("cr\rx")"},
      {"bell\a", R"("bell\a")"},
      {"\xF0\x9F\x98\x80", R"("\U0001F600")"},
      {"bom\xEF\xBB\xBF", R"("bom\uFEFF")"},
      {"trail \nx", R"("trail \nx")"},
      // Literal blocks for multi-line text.
      {"multi\nline", "|-\n    multi\n    line"},
      {"one\n", "|\n    one"},
      {"keep\n\n", "|+\n    keep\n"},
      {"a\n\nb", "|-\n    a\n\n    b"},
      {" indented\nx", "|4-\n     indented\n    x"},
  };
  for (const auto& c : cases) EXPECT_EQ(yamlEntry("k", c.value), "k: " + c.written + "\n") << c.value;
}

}  // namespace
}  // namespace kelvo::version
