// Go's number and boolean parsing for flag values, with strconv's texts.

#include "cli/strconv.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kelvo::cli {
namespace {

// Only the listed spellings count: mixed case such as tRUE is refused, and blanks are not trimmed.
// The error repeats the input unchanged.
TEST(ParseBool, Forms) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(s), true) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBool(s), false) << s;
  for (const char* s : {"yes", "tRUE", "", " true"}) {
    auto r = parseBool(s);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error().text(), std::string("strconv.ParseBool: parsing \"") + s + "\": invalid syntax");
  }
}

// The prefix picks the base, and a bare leading zero means octal, so 010 is 8. A sign comes before
// the prefix (-0x10 is -16), and an underscore may stand between digits or right after the prefix,
// as in 0x_1F.
TEST(ParseInt, BaseZeroForms) {
  const std::pair<const char*, int64_t> ok[] = {
      {"0", 0},        {"42", 42},      {"+5", 5},          {"-5", -5},      {"0x1F", 31},
      {"0X1f", 31},    {"-0x10", -16},  {"0o17", 15},       {"0O17", 15},    {"010", 8},
      {"0b101", 5},    {"1_000", 1000}, {"0x_1F", 31},      {"-0", 0},       {"00", 0},
      {"2147483647", 2147483647},       {"-2147483648", -2147483648LL},
  };
  for (auto [s, want] : ok) {
    // The second argument is the width that bounds the value, although the result is held in 64
    // bits.
    auto r = parseInt(s, 32);
    ASSERT_TRUE(r) << s << ": " << r.error().text();
    EXPECT_EQ(*r, want) << s;
  }
  EXPECT_EQ(parseInt("9223372036854775807", 64), INT64_MAX);
  EXPECT_EQ(parseInt("-9223372036854775808", 64), INT64_MIN);
}

// 08 fails because its leading zero selects octal, which has no digit 8. Underscores may not lead,
// trail or be doubled. The range cases start one step outside 32 bits: 2147483648 is the largest
// value plus one.
TEST(ParseInt, Errors) {
  const std::pair<const char*, const char*> bad[] = {
      {"", "invalid syntax"},         {"1.5", "invalid syntax"},    {" 5", "invalid syntax"},
      {"_1", "invalid syntax"},       {"1_", "invalid syntax"},     {"1__0", "invalid syntax"},
      {"08", "invalid syntax"},       {"0x", "invalid syntax"},     {"0b2", "invalid syntax"},
      {"-", "invalid syntax"},        {"+-1", "invalid syntax"},    {"abc", "invalid syntax"},
      {"2147483648", "value out of range"},
      {"-2147483649", "value out of range"},
      {"99999999999999999999", "value out of range"},
      {"99999999999999999999x", "value out of range"},  // overflow is found before the bad letter
  };
  for (auto [s, why] : bad) {
    auto r = parseInt(s, 32);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error().text(), std::string("strconv.ParseInt: parsing \"") + s + "\": " + why);
  }
  EXPECT_EQ(parseInt("9223372036854775808", 64).error().text(),
            R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)");
}

// Hexadecimal forms scale by a power of two: 0x1p-2 is 1/4, and 0X1.8P1 is 1.5 * 2 = 3. A value
// too small for a double, such as 1e-400, becomes 0 without an error, unlike one that is too
// large.
TEST(ParseFloat, Forms) {
  const std::pair<const char*, double> ok[] = {
      {"1e3", 1000},     {".5", 0.5},    {"1.", 1},        {"1_000.5", 1000.5}, {"0x1p-2", 0.25},
      {"0X1.8P1", 3},    {"-2.5", -2.5}, {"+3", 3},        {"1e-400", 0},       {"1E+2", 100},
  };
  for (auto [s, want] : ok) {
    auto r = parseFloat(s);
    ASSERT_TRUE(r) << s << ": " << r.error().text();
    EXPECT_EQ(*r, want) << s;
  }
  for (const char* s : {"inf", "+Inf", "INFINITY", "infinity"}) EXPECT_EQ(parseFloat(s), INFINITY) << s;
  EXPECT_EQ(parseFloat("-infinity"), -INFINITY);
  // NaN is not equal to itself, so it needs isnan where the infinities above can be compared
  // directly.
  EXPECT_TRUE(std::isnan(*parseFloat("NaN")));
  EXPECT_TRUE(std::isnan(*parseFloat("nan")));
}

// A hexadecimal float needs its p exponent, so 0x1 is refused here although parseInt takes such
// forms. Infinity may carry a sign but nan may not, and inff is neither of the two accepted
// spellings. 0x1p2000 is out of range because doubles end just below 2^1024.
TEST(ParseFloat, Errors) {
  const std::pair<const char*, const char*> bad[] = {
      {"1,5", "invalid syntax"}, {"", "invalid syntax"},    {".", "invalid syntax"},  {"1e", "invalid syntax"},
      {"0x1", "invalid syntax"}, {"infx", "invalid syntax"}, {"+nan", "invalid syntax"}, {"_1", "invalid syntax"},
      {"inff", "invalid syntax"}, {"1e400", "value out of range"}, {"-1e400", "value out of range"},
      {"0x1p2000", "value out of range"},
  };
  for (auto [s, why] : bad) {
    auto r = parseFloat(s);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error().text(), std::string("strconv.ParseFloat: parsing \"") + s + "\": " + why);
  }
}

// Uses the fewest digits that read back as the same double. Decimal exponents from -4 to 5 are
// written plainly, so 100000 and 0.0001 stay as they are, while 1e6 and 0.00001 switch to exponent
// form with at least two exponent digits.
TEST(FormatFloat, ShortestG) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {1.5, "1.5"},       {100000, "100000"}, {1e6, "1e+06"},     {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},    {1e21, "1e+21"},    {0.1, "0.1"},
      {123456.5, "123456.5"}, {1e100, "1e+100"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(formatFloat(v), want) << want;
  EXPECT_EQ(formatFloat(INFINITY), "+Inf");
  EXPECT_EQ(formatFloat(-INFINITY), "-Inf");
  EXPECT_EQ(formatFloat(NAN), "NaN");
}

}  // namespace
}  // namespace kelvo::cli
