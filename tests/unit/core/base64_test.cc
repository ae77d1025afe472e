// The Base64 variants against RFC 4648's test vectors, and the strict
// decoder against the texts it must refuse.

#include "core/base64.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Base64, EncodesEachVariant) {
  struct Case {
    std::string_view bytes, std, rawStd, rawURL;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      // The two characters where the alphabets differ.
      {"\xfb\xff", "+/8=", "+/8", "-_8"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
      {std::string_view("\0\0\0\0", 4), "AAAAAA==", "AAAAAA", "AAAAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64StdEncode(c.bytes), c.std) << c.std;
    EXPECT_EQ(base64RawStdEncode(c.bytes), c.rawStd) << c.std;
    EXPECT_EQ(base64RawURLEncode(c.bytes), c.rawURL) << c.std;
    if (!c.bytes.empty()) {
      EXPECT_EQ(base64StdDecodeStrict(c.std), std::string(c.bytes)) << c.std;
    }
  }
}

TEST(Base64, StrictDecodingRefusesEveryOtherSpelling) {
  const std::pair<const char*, const char*> refused[] = {
      {"", "empty"},
      {"Zg", "missing padding"},
      {"Zg=", "length not a multiple of four"},
      {"Zh==", "left-over bits of one byte not zero"},
      {"Zm9=", "left-over bits of two bytes not zero"},
      {"Zg=a", "padding before the end"},
      {"Z===", "three padding characters"},
      {"====", "padding alone"},
      {"-_8=", "URL-safe alphabet"},
      {"Zm 9", "a space"},
      {"Zm9v\n", "a trailing line feed"},
  };
  for (const auto& [text, why] : refused) EXPECT_FALSE(base64StdDecodeStrict(text)) << why;
}

}  // namespace
}  // namespace kelvo
