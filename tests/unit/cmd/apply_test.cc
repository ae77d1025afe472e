// `apply` reads its manifest whole, within a cap, from standard input or a
// file; the manifest's decoding is tested in tests/unit/manifest.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd/apply_cmd.h"

namespace kelvo::cmd {
namespace {

// The cap is inclusive: ten bytes pass a cap of 10, and an eleventh makes the read fail rather
// than cut the text short.
TEST(ReadManifest, CapsWhatIsRead) {
  std::istringstream small("0123456789");
  EXPECT_EQ(readManifest("-", small, 10).value_or("?"), "0123456789");
  std::istringstream big("0123456789x");
  auto r = readManifest("-", big, 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "failed to read -: the manifest is larger than 10 bytes");

  std::string dir = (std::filesystem::temp_directory_path() / "kelvo-manifest-XXXXXX").string();
  // mkdtemp rewrites the six X's in place, so it needs the string's own buffer, and dir holds the
  // real name afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/m.yaml";
  // One byte over the default cap: 16 << 20 is 16,777,216. The temporary stream closes at the end
  // of this statement, so the file is complete before it is read.
  std::ofstream(path) << std::string((std::size_t{16} << 20) + 1, '#');
  std::istringstream unused;
  auto file = readManifest(path, unused);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text(), "failed to read " + path + ": the manifest is larger than 16 MiB");
  auto missing = readManifest(dir + "/none.yaml", unused);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().isNotFound()) << "the cause stays reachable";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvo::cmd
