// Durations parse and print exactly like Go's time package: flags take
// "--timeout 5m" and help shows "(default 5m0s)".

#include "core/duration.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Accepts) {
  const std::pair<std::string, Duration> cases[] = {
      {"0", 0s},
      {"-0", 0s},
      {"+0", 0s},
      {"5m", 5min},
      {"90s", 90s},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"5.s", 5s},
      {"-1m30s", -90s},
      {"+2s", 2s},
      {"1h1h", 2h},
      {"1ns", 1ns},
      {"1us", 1us},
      {"1\xC2\xB5s", 1us},  // U+00B5
      {"1\xCE\xBCs", 1us},  // U+03BC
      {"100ms", 100ms},
      {"1.0000000001s", 1s},  // sub-nanosecond fractions are dropped
      {"0.3333333333333333333h", Duration(1'200'000'000'000)},
      {"9223372036854775807ns", Duration(INT64_MAX)},
      {"-9223372036854775808ns", Duration(INT64_MIN)},
  };
  for (const auto& [in, want] : cases) {
    auto got = parseDuration(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().text();
    EXPECT_EQ(got->count(), want.count()) << in;
  }
}

TEST(ParseDuration, ErrorTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"-1", R"(time: missing unit in duration "-1")"},
      {"5m1", R"(time: missing unit in duration "5m1")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"5 m", R"(time: unknown unit " m" in duration "5 m")"},
      {"5\xC3\xA9", R"(time: unknown unit "\xc3\xa9" in duration "5\xc3\xa9")"},
  };
  for (const auto& [in, want] : cases) {
    auto got = parseDuration(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().text(), want);
  }
}

TEST(FormatDuration, GoForms) {
  const std::pair<Duration, std::string> cases[] = {
      {0s, "0s"},
      {5min, "5m0s"},
      {90s, "1m30s"},
      {-90s, "-1m30s"},
      {1h, "1h0m0s"},
      {1500ms, "1.5s"},
      {60s, "1m0s"},
      {10s, "10s"},
      {26h + 3min + 500ms, "26h3m0.5s"},
      {-1ns, "-1ns"},
      {100ms, "100ms"},
      {1500ns, "1.5\xC2\xB5s"},
      {1us, "1\xC2\xB5s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatDuration(in), want) << in.count();
}

}  // namespace
}  // namespace kelvo
