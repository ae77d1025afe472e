// The YAML scalar writer behind the report: it must give the exact bytes the
// Go encoder gives, because scripts compare the output.

#include <gtest/gtest.h>

#include "version/yaml_scalar.h"

namespace kelvo::version {
namespace {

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
