#include <gtest/gtest.h>

#include <chrono>

#include "core/time.h"

namespace kelvo {
namespace {

using namespace std::chrono;

Time::Instant at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, long long ns = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

TEST(TimeFormat, RFC3339NanoKeepsOffsetAndTrimsFraction) {
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time(at(2024, 3, 1)), "2024-03-01T00:00:00Z"},
      {Time(at(2024, 3, 1, 0, 0, 1, 500'000'000)), "2024-03-01T00:00:01.5Z"},
      {Time(at(2024, 3, 1, 0, 0, 0, 123'456'789)), "2024-03-01T00:00:00.123456789Z"},
      {Time(at(2024, 3, 1, 0, 0, 0, 100'000'000)), "2024-03-01T00:00:00.1Z"},
      // The same instant shown in a zone west of UTC falls on the day before.
      {Time(at(2024, 3, 1), -(5 * 3600 + 30 * 60)), "2024-02-29T18:30:00-05:30"},
      {Time(at(2024, 3, 1, 8), 2 * 3600), "2024-03-01T10:00:00+02:00"},
      {Time(at(1969, 12, 31, 23, 59, 59, 999'000'000)), "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.formatRFC3339Nano(), c.want);
}

TEST(TimeParse, AcceptsWhatGoAccepts) {
  struct Case {
    const char* in;
    Time want;
  } cases[] = {
      {"2024-03-01T10:00:00Z", Time(at(2024, 3, 1, 10))},
      {"2024-03-01T10:00:00.5+02:00", Time(at(2024, 3, 1, 8, 0, 0, 500'000'000), 7200)},
      {"2024-03-01T10:00:00-05:30", Time(at(2024, 3, 1, 15, 30), -(5 * 3600 + 30 * 60))},
      // Digits beyond nanoseconds are cut, not rounded.
      {"2024-03-01T10:00:00.1234567899Z", Time(at(2024, 3, 1, 10, 0, 0, 123'456'789))},
      {"2024-03-01T10:00:00,5Z", Time(at(2024, 3, 1, 10, 0, 0, 500'000'000))},
      {"2024-03-01T1:00:00Z", Time(at(2024, 3, 1, 1))},
      {"2024-02-29T00:00:00Z", Time(at(2024, 2, 29))},
      {"2024-03-01T10:00:00+00:00", Time(at(2024, 3, 1, 10))},
  };
  for (const auto& c : cases) {
    auto t = Time::parseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().text();
    EXPECT_EQ(*t, c.want) << c.in;
  }
}

TEST(TimeParse, ErrorsMatchGo) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2024-03-01t10:00:00z",
       R"(parsing time "2024-03-01t10:00:00z" as "2006-01-02T15:04:05Z07:00": cannot parse "t10:00:00z" as "T")"},
      {"2024-03-01 10:00:00Z",
       R"(parsing time "2024-03-01 10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 10:00:00Z" as "T")"},
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"2024-03-01T10:00:00+0200",
       R"(parsing time "2024-03-01T10:00:00+0200" as "2006-01-02T15:04:05Z07:00": cannot parse "+0200" as "Z07:00")"},
      {"2024-03-01T10:00:00",
       R"(parsing time "2024-03-01T10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-3-01T10:00:00Z",
       R"(parsing time "2024-3-01T10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "3-01T10:00:00Z" as "01")"},
      {"2023-02-29T10:00:00Z", R"(parsing time "2023-02-29T10:00:00Z": day out of range)"},
      {"2024-02-30T10:00:00Z", R"(parsing time "2024-02-30T10:00:00Z": day out of range)"},
      {"2024-13-01T10:00:00Z", R"(parsing time "2024-13-01T10:00:00Z": month out of range)"},
      {"2024-03-01T24:00:00Z", R"(parsing time "2024-03-01T24:00:00Z": hour out of range)"},
      {"2024-03-01T10:60:00Z", R"(parsing time "2024-03-01T10:60:00Z": minute out of range)"},
      {"2024-03-01T10:00:60Z", R"(parsing time "2024-03-01T10:00:60Z": second out of range)"},
      {"2024-03-01T10:00:00Zjunk", R"(parsing time "2024-03-01T10:00:00Zjunk": extra text: "junk")"},
      {"2024-03-01T10:00:00+25:00", R"(parsing time "2024-03-01T10:00:00+25:00": time zone offset hour out of range)"},
      {"\xff", R"(parsing time "\xff" as "2006-01-02T15:04:05Z07:00": cannot parse "\xff" as "2006")"},
  };
  for (const auto& c : cases) {
    auto t = Time::parseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().text(), c.want);
  }
}

TEST(TimeParse, FormatReadsBack) {
  for (Time t : {Time(at(2024, 3, 1, 10, 0, 0, 5)), Time(at(2024, 3, 1), 3600), Time(at(2000, 1, 1), -120)}) {
    auto back = Time::parseRFC3339(t.formatRFC3339Nano());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Services write "9999-12-31" for "forever" and year 0 for "never"; both lie
// far outside what a single count of nanoseconds can hold.
TEST(TimeRange, EveryFourDigitYearIsExact) {
  for (const char* text : {"9999-12-31T23:59:59.999999999Z", "0000-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z",
                           "1677-09-21T00:12:43.145224191Z", "3000-01-01T00:00:00.5+14:00"}) {
    auto t = Time::parseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->formatRFC3339Nano(), text);
  }
  const Time now = *Time::parseRFC3339("2026-12-15T10:00:00Z");
  const Time forever = *Time::parseRFC3339("9999-12-31T23:59:59Z");
  const Time never = *Time::parseRFC3339("0000-01-01T00:00:00Z");
  EXPECT_TRUE(forever.after(now));
  EXPECT_TRUE(never.before(now));
  EXPECT_FALSE(now.before(now));
  // Differences too large for a Duration saturate, as Go's Sub does.
  EXPECT_EQ(forever.sub(now), Duration::max());
  EXPECT_EQ(never.sub(now), Duration::min());
  EXPECT_EQ(now.add(std::chrono::hours(24 * 365 * 200)).sub(now), std::chrono::hours(24 * 365 * 200));
}

TEST(TimeArithmetic, AddCarriesNanosecondsBothWays) {
  const Time t = *Time::parseRFC3339("2026-12-15T10:00:00.9Z");
  EXPECT_EQ(t.add(std::chrono::milliseconds(200)).formatRFC3339Nano(), "2026-12-15T10:00:01.1Z");
  EXPECT_EQ(t.add(-std::chrono::milliseconds(1000)).formatRFC3339Nano(), "2026-12-15T09:59:59.9Z");
  EXPECT_EQ(t.add(-std::chrono::milliseconds(950)).formatRFC3339Nano(), "2026-12-15T09:59:59.95Z");
  EXPECT_EQ(t.add(std::chrono::nanoseconds(1)).sub(t), std::chrono::nanoseconds(1));
  const Time before1970 = *Time::parseRFC3339("1969-12-31T23:59:59.25Z");
  EXPECT_EQ(before1970.instant().time_since_epoch(), -std::chrono::milliseconds(750));
  EXPECT_EQ(Time(before1970.instant()), before1970);
}

}  // namespace
}  // namespace kelvo
