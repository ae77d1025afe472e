// Plain YAML scalars as Go's YAML library types them, and the styles its
// encoder writes: the version report must give the encoder's exact bytes, and
// the configuration file must read back every string it wrote.

#include <gtest/gtest.h>

#include "core/yaml_scalar.h"

namespace kelvo {
namespace {

TEST(ResolvePlainTag, TypesAsGoYAMLDoes) {
  struct Case {
    const char* in;
    const char* tag;
  } cases[] = {
      {"", "!!null"},        {"~", "!!null"},          {"NULL", "!!null"},
      {"True", "!!bool"},    {"yes", "!!str"},         // a YAML 1.1 boolean only
      {"<<", "!!str"},       {"-.Inf", "!!float"},     {".nan", "!!float"},  // no merge key in a scalar
      {"0x1F", "!!int"},     {"-0b101", "!!int"},      {"0o17", "!!int"},
      {"1_000", "!!int"},    {"0777", "!!int"},        {"09", "!!float"},  // not octal, but a float
      {"-9223372036854775808", "!!int"},               {"18446744073709551615", "!!int"},
      {"+9223372036854775808", "!!float"},             // beyond int64 with a sign
      {"1e3", "!!float"},    {".5", "!!float"},        {".1_0", "!!float"},
      {".5e400", "!!str"},   {"1e400", "!!str"},       {".x", "!!str"},
      {"2024-02-29", "!!timestamp"},                   {"2023-02-29", "!!str"},
      {"2024-1-2T3:04:05Z", "!!timestamp"},            {"2024-01-02t10:00:00.5+02:00", "!!timestamp"},
      {"2024-01-02   10:00:00", "!!timestamp"},        // a run of spaces is one separator
      {"2024-01-02 10:00:00Z", "!!str"},               // no zone after a space
      {"2024-01-02T10:00:00+0200", "!!str"},
      {"12:30", "!!str"},    {"v1", "!!str"},          {"-", "!!str"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvePlainTag(c.in), c.tag) << c.in;
}

TEST(ParseYAMLTimestamp, KeepsTheOffsetAndFraction) {
  auto t = parseYAMLTimestamp("2024-01-02T10:00:00.5+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->formatRFC3339Nano(), "2024-01-02T10:00:00.5+02:00");
  auto day = parseYAMLTimestamp("2024-1-2");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->formatRFC3339Nano(), "2024-01-02T00:00:00Z");
  EXPECT_FALSE(parseYAMLTimestamp("2024-01-02T25:00:00Z").has_value());
  // A far expiry, as a hand-edited file may hold, stays exact.
  auto far = parseYAMLTimestamp("9999-12-31T23:59:59.5Z");
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->formatRFC3339Nano(), "9999-12-31T23:59:59.5Z");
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
}  // namespace kelvo
