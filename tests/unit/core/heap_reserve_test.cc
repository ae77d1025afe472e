// Room laid out for huge pages is still an ordinary string: what it held is
// kept as it grows, and every byte of its size can be written and read.

#include "core/heap_reserve.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(ResizeInHugePages, KeepsWhatWasThereAndGivesTheWholeSize) {
  for (const std::size_t n : {std::size_t{100}, std::size_t{4} << 20, (std::size_t{7} << 20) + 12345}) {
    std::string s = "kept";
    resizeInHugePages(s, n);
    ASSERT_EQ(s.size(), n);
    EXPECT_EQ(s.substr(0, 4), "kept");
    s.back() = 'z';
    s[n / 2] = 'm';
    // Growing again keeps the first room's bytes, its last one included.
    resizeInHugePages(s, 2 * n);
    ASSERT_EQ(s.size(), 2 * n);
    EXPECT_EQ(s.substr(0, 4), "kept");
    EXPECT_EQ(s[n / 2], 'm');
    EXPECT_EQ(s[n - 1], 'z');
    // And shrinking is a plain resize.
    resizeInHugePages(s, 3);
    EXPECT_EQ(s, "kep");
  }
}

}  // namespace
}  // namespace kelvo
