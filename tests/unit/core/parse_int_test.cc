// The unsigned side of Go's base-0 integer reading, which the YAML reader
// relies on for values past the signed range; the signed side and its error
// texts are pinned through the flag parser's tests.

#include "core/parse_int.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(ParseUintBase0, ReadsTheWholeUnsignedRange) {
  const std::pair<const char*, std::uint64_t> ok[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFF_FFFF_FFFF_FFFF", UINT64_MAX},
      {"01777777777777777777777", UINT64_MAX},
      {"0b1_0", 2},
  };
  for (auto [s, want] : ok) {
    auto n = parseUintBase0(s, 64);
    ASSERT_TRUE(n) << s;
    EXPECT_EQ(*n, want) << s;
  }
}

TEST(ParseUintBase0, RefusesSignsAndOverflow) {
  const std::tuple<const char*, int, IntSyntax> bad[] = {
      {"+1", 64, IntSyntax::Invalid},  // a sign is ParseInt's, never ParseUint's
      {"-0", 64, IntSyntax::Invalid},
      {"0x", 64, IntSyntax::Invalid},
      {"1_", 64, IntSyntax::Invalid},
      {"18446744073709551616", 64, IntSyntax::OutOfRange},
      {"0x1_0000_0000_0000_0000", 64, IntSyntax::OutOfRange},
      {"256", 8, IntSyntax::OutOfRange},
  };
  for (auto [s, bits, why] : bad) {
    auto n = parseUintBase0(s, bits);
    ASSERT_FALSE(n) << s;
    EXPECT_EQ(n.error(), why) << s;
  }
  EXPECT_EQ(parseUintBase0("255", 8), 255u);
  // The signed reading stops one short of the unsigned one.
  EXPECT_EQ(parseIntBase0("9223372036854775808", 64).error(), IntSyntax::OutOfRange);
  EXPECT_EQ(parseIntBase0("-9223372036854775808", 64), INT64_MIN);
}

}  // namespace
}  // namespace kelvo
