// The version report in every format, and the outdated test that decides
// whether a newer release is announced.

#include <gtest/gtest.h>

#include "version/remote_check.h"
#include "version/version_info.h"

namespace kelvo::version {
namespace {

// Pins the exact bytes that Format writes as JSON, YAML, table and text, and the verdicts of
// IsOutdated. Three builders supply the input: unchecked() sets the build fields alone, while
// outdated() and upToDate() start from it and add the result of a remote check. A changed value in
// unchecked() therefore has to be carried into the expected strings below. The format tests set
// IsLatestVersion by hand and don't go through IsOutdated, which has its own table at the end.
VersionInfo unchecked() {
  VersionInfo v;
  v.Version = "2026.1009.1757";
  v.GitCommit = "332fd8a";
  v.BuildDate = "2026-10-09T17:57:09Z";
  v.ToolchainVersion = "g++ 12.2.0";
  v.Platform = "linux/amd64";
  v.Compiler = "gcc";
  return v;
}

// A check that found a newer release; the URL carries HTML-sensitive bytes.
VersionInfo outdated() {
  auto v = unchecked();
  v.AvailableVersion = "v2026.1010.0000";
  // A known false differs from an unset value: JSON and YAML write false but leave the key out
  // when nothing is set.
  v.IsLatestVersion = false;
  v.DownloadURL = "https://dl.test/kelvo?os=linux&arch=<amd64>";
  return v;
}

// A check that found the same release and published no download address.
VersionInfo upToDate() {
  auto v = unchecked();
  v.AvailableVersion = "2026.1009.1757";
  v.IsLatestVersion = true;
  return v;
}

// EXPECT lets a failed result carry on as an empty string, so the caller's comparison fails too
// and reports its format; ASSERT can't be used in a function that returns a value.
std::string format(const VersionInfo& v, std::string_view f, bool short_ = false) {
  auto out = v.Format(f, short_);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

// The whole string is compared, so key order, the two-space indent and the missing newline after
// the closing brace all count.
TEST(VersionFormat, JSONLeavesOutUnknownCheckFields) {
  EXPECT_EQ(format(unchecked(), "json"),
            "{\n"
            "  \"version\": \"2026.1009.1757\",\n"
            "  \"gitCommit\": \"332fd8a\",\n"
            "  \"buildDate\": \"2026-10-09T17:57:09Z\",\n"
            "  \"toolchainVersion\": \"g++ 12.2.0\",\n"
            "  \"platform\": \"linux/amd64\",\n"
            "  \"compiler\": \"gcc\"\n"
            "}");
}

TEST(VersionFormat, JSONWithCheckEscapesHTMLCharacters) {
  EXPECT_EQ(format(outdated(), "json"),
            "{\n"
            "  \"version\": \"2026.1009.1757\",\n"
            "  \"gitCommit\": \"332fd8a\",\n"
            "  \"buildDate\": \"2026-10-09T17:57:09Z\",\n"
            "  \"toolchainVersion\": \"g++ 12.2.0\",\n"
            "  \"platform\": \"linux/amd64\",\n"
            "  \"compiler\": \"gcc\",\n"
            "  \"availableVersion\": \"v2026.1010.0000\",\n"
            "  \"isLatestVersion\": false,\n"
            "  \"downloadUrl\": \"https://dl.test/kelvo?os=linux\\u0026arch=\\u003camd64\\u003e\"\n"
            "}");
  // A known "true" is written; an empty download URL is still left out.
  EXPECT_TRUE(format(upToDate(), "json").ends_with("  \"availableVersion\": \"2026.1009.1757\",\n"
                                                   "  \"isLatestVersion\": true\n"
                                                   "}"));
}

// The build date is quoted because it would read back as a timestamp. The version stays plain
// because its two dots keep it from being a number. Unlike JSON, the output ends with a newline.
TEST(VersionFormat, YAMLQuotesOnlyWhatWouldReadBackAsAnotherType) {
  EXPECT_EQ(format(unchecked(), "yaml"),
            "version: 2026.1009.1757\n"
            "gitCommit: 332fd8a\n"
            "buildDate: \"2026-10-09T17:57:09Z\"\n"
            "toolchainVersion: g++ 12.2.0\n"
            "platform: linux/amd64\n"
            "compiler: gcc\n");
  EXPECT_EQ(format(outdated(), "yaml"),
            "version: 2026.1009.1757\n"
            "gitCommit: 332fd8a\n"
            "buildDate: \"2026-10-09T17:57:09Z\"\n"
            "toolchainVersion: g++ 12.2.0\n"
            "platform: linux/amd64\n"
            "compiler: gcc\n"
            "availableVersion: v2026.1010.0000\n"
            "isLatestVersion: false\n"
            "downloadUrl: https://dl.test/kelvo?os=linux&arch=<amd64>\n");
  EXPECT_TRUE(format(upToDate(), "yaml").ends_with("availableVersion: 2026.1009.1757\nisLatestVersion: true\n"));
}

// Columns are separated by fixed runs of tabs, with no padding to width, and the row has no final
// newline. An unset IsLatestVersion reads "Up to date", just like a known true; only the n/a tells
// them apart.
TEST(VersionFormat, TableStatusColumn) {
  const std::string header = "VERSION\t\tAVAILABLE\tSTATUS\t\t\tCOMMIT\tBUILD DATE\t\tPLATFORM\n";
  auto dev = unchecked();
  // Only the version differs from the "check failed" case, so the changed status can come from
  // nothing else.
  dev.Version = "dev";
  struct Case {
    const char* name;
    VersionInfo info;
    std::string row;
  } cases[] = {
      {"check failed", unchecked(),
       "2026.1009.1757\tn/a\t\tUp to date\t332fd8a\t2026-10-09T17:57:09Z\tlinux/amd64"},
      {"same release", upToDate(),
       "2026.1009.1757\t2026.1009.1757\t\tUp to date\t332fd8a\t2026-10-09T17:57:09Z\tlinux/amd64"},
      {"newer release", outdated(),
       "2026.1009.1757\tv2026.1010.0000\t\tOutdated (Download: https://dl.test/kelvo?os=linux&arch=<amd64>)\t"
       "332fd8a\t2026-10-09T17:57:09Z\tlinux/amd64"},
      {"development build", dev, "dev\tn/a\t\tDevelopment build\t332fd8a\t2026-10-09T17:57:09Z\tlinux/amd64"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.info, "table"), header + c.row) << c.name;
}

TEST(VersionFormat, TextIsTheFallbackForEveryOtherFormat) {
  const std::string line =
      "kelvo version 2026.1009.1757 (commit: 332fd8a, built at: 2026-10-09T17:57:09Z, platform: linux/amd64, "
      "toolchain: g++ 12.2.0)";
  // Formats match with exact letter case, so "JSON" and "Table" are text.
  for (const char* f : {"text", "", "JSON", "Table", "YAML", "xml"}) EXPECT_EQ(format(unchecked(), f), line) << f;
  // String() has to match the text format byte for byte.
  EXPECT_EQ(unchecked().String(), line);
  EXPECT_EQ(format(upToDate(), "text"), line);
  // The notice follows on a second line, and the URL keeps its raw & and < where JSON escapes
  // them.
  EXPECT_EQ(outdated().String(),
            line + "\nNotice: A newer version is available (v2026.1010.0000). Download at: "
                   "https://dl.test/kelvo?os=linux&arch=<amd64>");
}

// outdated() has every field filled, so anything beyond the bare version, even a trailing newline
// in YAML, would show up here.
TEST(VersionFormat, ShortIsTheVersionAloneInEveryFormat) {
  for (const char* f : {"json", "yaml", "table", "text"}) EXPECT_EQ(format(outdated(), f, true), "2026.1009.1757") << f;
}

TEST(VersionFormat, BuildValues) {
  auto v = BuildVersionInfo();
  // The version depends on the build, so the test only requires that there is one.
  EXPECT_FALSE(v.Version.empty());
  EXPECT_TRUE(v.AvailableVersion.empty());
  // Must be unset, not false, or a report made before any check would contain isLatestVersion.
  EXPECT_FALSE(v.IsLatestVersion.has_value());
  EXPECT_TRUE(v.DownloadURL.empty());
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(v.Platform, "linux/amd64");
#endif
#if defined(__GNUC__) && !defined(__clang__)
  // Clang defines __GNUC__ as well, hence the extra condition in the guard.
  EXPECT_EQ(v.Compiler, "gcc");
  EXPECT_TRUE(v.ToolchainVersion.starts_with("g++ ")) << v.ToolchainVersion;
#endif
}

// Versions compare as strings: "2026.999.1" beats "2026.1009.1757" because '9' sorts after '1' at
// the first differing byte. In the same way a "v" left in place beats any digit, so "
// v2026.1010.0000 " counts as newer than "2026.1011.0". A current version that is empty or "dev"
// once its "v" is gone, or a latest version with nothing left, gives false.
TEST(IsOutdated, Cases) {
  struct Case {
    const char* current;
    const char* latest;
    bool outdated;
  } cases[] = {
      {"2026.1009.1757", "2026.1010.0000", true},
      {"2026.1009.1757", "v2026.1010.0000", true},        // one leading "v" ignored
      {"v2026.1009.1757", "2026.1010.0000", true},
      {"2026.1011.0", " v2026.1010.0000 ", true},         // "v" goes before trimming, so this "v" stays
      {"2026.1009.1757", "v 2026.1010.0000\n", true},     // …but whitespace after the "v" goes
      {"2026.1009.1757", "2026.1009.1757", false},
      {"2026.1009.1757", "v2026.1009.1757", false},
      {"2026.1010.0000", "2026.1009.1757", false},
      {"2026.1009.1757", "2026.999.1", true},             // byte-wise, not numeric
      {"2026.999.1", "2026.1009.1757", false},
      {"dev", "2026.1010.0000", false},
      {"vdev", "2026.1010.0000", false},
      {"", "2026.1010.0000", false},
      {"2026.1009.1757", "", false},
      {"2026.1009.1757", "v", false},
      {"2026.1009.1757", "vv2026", true},                 // only one "v" goes: "v2026" > "2026…"
  };
  // The running version goes first and the published one second; swapped, the byte-wise cases
  // would flip.
  for (const auto& c : cases)
    EXPECT_EQ(IsOutdated(c.current, c.latest), c.outdated) << '"' << c.current << "\" vs \"" << c.latest << '"';
}

}  // namespace
}  // namespace kelvo::version
