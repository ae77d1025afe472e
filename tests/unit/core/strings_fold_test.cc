// equalFold and simpleFold must agree with Go's strings.EqualFold and
// unicode.SimpleFold, since service states are matched with them.

#include "core/strings_fold.h"

#include <gtest/gtest.h>

#include <string>

#include "core/quote.h"
#include "core/unicode_fold_table.h"

namespace kelvo {
namespace {

TEST(SimpleFold, WalksTheOrbitUpwardsAndWraps) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'A', U'a'},          {U'a', U'A'},
      {U'K', U'k'},          {U'k', 0x212A},  {0x212A, U'K'},  // Kelvin sign
      {U'S', U's'},          {U's', 0x17F},   {0x17F, U'S'},   // long s
      {0x398, 0x3B8},        {0x3B8, 0x3D1},  {0x3D1, 0x3F4},  {0x3F4, 0x398},  // four thetas
      {0xDF, 0x1E9E},        {0x1E9E, 0xDF},  // sharp s: only the simple mapping counts
      {0x130, 0x130},        {0x131, 0x131},  // Turkish dotted and dotless i have no partners
      {0x13A0, 0xAB70},      {0xAB70, 0x13A0},  // Cherokee folds to the capital
      {U'1', U'1'},          {U'-', U'-'},    {0xFFFD, 0xFFFD},
      {0x110000, 0x110000},  // beyond Unicode: itself
  };
  for (auto [in, want] : cases) EXPECT_EQ(simpleFold(in), want) << std::hex << static_cast<uint32_t>(in);
}

TEST(SimpleFold, TableIsSortedAndEveryOrbitIsClosed) {
  ASSERT_GT(unicode::kFoldPairCount, 2000u);
  for (std::size_t i = 0; i < unicode::kFoldPairCount; ++i) {
    const auto& p = unicode::kFoldPairs[i];
    if (i > 0) {
      ASSERT_LT(unicode::kFoldPairs[i - 1].from, p.from);
    }
    // Following the orbit from any member comes back to it within four steps.
    char32_t r = p.to;
    int steps = 1;
    while (r != p.from && steps < 5) r = simpleFold(r), ++steps;
    EXPECT_EQ(r, p.from) << std::hex << static_cast<uint32_t>(p.from);
  }
}

TEST(EqualFold, MatchesGo) {
  struct Case {
    std::string s, t;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"running", "RUNNING", true},
      {"Ready", "rEADY", true},
      {"NotApplicable", "notapplicable", true},
      {"running", "runnin", false},
      {"runnin", "running", false},
      {"ready", "ready ", false},
      {"@", "`", false},                       // 0x40 and 0x60 differ by 0x20 but are not letters
      {"[", "{", false},
      {"k", "\u212A", true},                   // Kelvin sign
      {"K", "\u212A", true},
      {"s", "\u017F", true},                   // long s
      {"\u03A3", "\u03C2", true},              // capital sigma and final sigma
      {"\u03C3", "\u03C2", true},
      {"stra\u00DFe", "STRA\u1E9EE", true},    // sharp s against capital sharp s
      {"strasse", "stra\u00DFe", false},       // full folding is not used
      {"i", "\u0130", false},                  // dotted capital I has no simple folding
      {"I", "\u0131", false},
      {"\u00E9t\u00E9", "\u00C9T\u00C9", true},
      {"\xff", "\xfe", true},                  // invalid bytes both read as U+FFFD
      {"\xff", "\uFFFD", true},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd", true},  // a truncated sequence is two errors
      {"\xc0\xaf", "/", false},                // overlong form is not a slash
      {"a\xff" "b", "A\xff" "B", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.s, c.t), c.want) << goQuote(c.s) << " vs " << goQuote(c.t);
    EXPECT_EQ(equalFold(c.t, c.s), c.want) << "symmetric";
  }
}

// Protocol names fold ASCII letters only: a Kelvin sign is no k there.
TEST(AsciiFold, FoldsOnlyASCIILetters) {
  EXPECT_TRUE(asciiEqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(asciiEqualFold("k", "\xE2\x84\xAA"));
  EXPECT_FALSE(asciiEqualFold("@", "`"));
  EXPECT_FALSE(asciiEqualFold("text", "tex"));
  EXPECT_EQ(asciiLower("HTTPS://H\xC3\x89.Test"), "https://h\xC3\x89.test");
}

}  // namespace
}  // namespace kelvo
