// The pure parts of the account commands: the network-usage range, the
// workload selection and the euro conversion.

#include <limits>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cmd/account_cmd.h"
#include "cmd/network_usage_range.h"
#include "core/uuid.h"

namespace kelvo::cmd {
namespace {

Time at(const char* rfc3339) { return *Time::parseRFC3339(rfc3339); }

TEST(NetworkUsageRange, ComputesTheRangeSentToTheService) {
  const Time now = at("2026-12-20T15:04:05.25Z");
  struct Case {
    const char* start;
    const char* end;
    const char* wantStart;
    const char* wantEnd;
  } cases[] = {
      // Defaults: the current UTC month up to now, exact instants.
      {"", "", "2026-12-01T00:00:00Z", "2026-12-20T15:04:05.25Z"},
      // An end in an earlier month starts that month.
      {"", "2026-10-10T08:00:00Z", "2026-10-01T00:00:00Z", "2026-10-10T08:00:00Z"},
      // An offset end is converted to UTC first, month and all.
      {"", "2026-11-01T01:00:00+02:00", "2026-10-01T00:00:00Z", "2026-10-31T23:00:00Z"},
      // Exactly 31 days is accepted.
      {"2026-10-01T00:00:00Z", "2026-11-01T00:00:00Z", "2026-10-01T00:00:00Z", "2026-11-01T00:00:00Z"},
      {"2026-12-20T14:00:00.5+01:00", "", "2026-12-20T13:00:00.5Z", "2026-12-20T15:04:05.25Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    auto r = networkUsageRange(c.start, c.end, now);
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(r->start.formatRFC3339Nano(), c.wantStart);
    EXPECT_EQ(r->end.formatRFC3339Nano(), c.wantEnd);
  }
}

TEST(NetworkUsageRange, RefusesBadTimesAndRanges) {
  const Time now = at("2026-12-20T15:04:05Z");
  const std::string badRange = "--end must be after --start and within 31 days";
  struct Case {
    const char* start;
    const char* end;
    std::string prefix;
  } cases[] = {
      {"", "yesterday", "invalid --end: "},
      {"2026-12-01", "", "invalid --start: "},
      // The default start equals an end at midnight of the first.
      {"", "2026-12-01T00:00:00Z", badRange},
      {"2026-10-01T00:00:00Z", "2026-11-01T00:00:01Z", badRange},
      {"2026-12-20T15:04:05Z", "2026-12-20T15:04:05Z", badRange},
      {"2026-12-20T16:00:00Z", "", badRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    auto r = networkUsageRange(c.start, c.end, now);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what().substr(0, c.prefix.size()), c.prefix);
  }
}

TEST(SelectWorkload, UIDBeatsNamespaceAndNamespaceMustBeUnique) {
  kelvo::v1::GetAccountQuotaResponse quota;
  auto add = [&](const char* uid, const char* ns) {
    auto* w = quota.add_workloads();
    w->set_workload_uid(uid);
    w->set_namespace_(ns);
  };
  add("u1", "alpha");
  add("u2", "u1");  // a namespace that is also another workload's UID
  add("u3", "twice");
  add("u4", "twice");

  auto byUID = selectWorkload(quota, "u1");
  ASSERT_TRUE(byUID.has_value());
  EXPECT_EQ((*byUID)->namespace_(), "alpha");
  auto byNamespace = selectWorkload(quota, "alpha");
  ASSERT_TRUE(byNamespace.has_value());
  EXPECT_EQ((*byNamespace)->workload_uid(), "u1");

  EXPECT_EQ(selectWorkload(quota, "twice").error().what(),
            "namespace \"twice\" has multiple workload histories; select a workload UID");
  EXPECT_EQ(selectWorkload(quota, "Alpha").error().what(), "workload namespace or UID \"Alpha\" not found");
}

TEST(EurToMicros, OnlyAmountsWithASixtyFourBitValueFit) {
  const struct {
    double eur;
    bool fits;
  } cases[] = {
      {0, true},
      {12.5, true},
      {9'223'372'036'854.0, true},
      {9'223'372'036'855.0, false},  // 2^63 micro-euros and beyond
      {1e300, false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(eurFitsMicros(c.eur), c.fits) << c.eur;
}

TEST(EurToMicros, TruncatesTheDoubleProduct) {
  EXPECT_EQ(eurToMicros(12.5), 12'500'000);
  EXPECT_EQ(eurToMicros(0), 0);
  EXPECT_EQ(eurToMicros(2.01), 2'009'999);  // 2.01 * 1e6 is just below a whole number
}

TEST(NewUUIDv4, IsRandomVersion4Text) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = newUUIDv4();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace kelvo::cmd
