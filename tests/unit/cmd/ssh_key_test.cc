// Reading the public key of `addon ssh key add` and `replace`.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cmd/secret_input.h"
#include "support/process.h"

namespace kelvo::cmd {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

// The same text answers an empty call, a key of only spaces, and a key given together with a file,
// so the table compares three kinds of refusal with it.
constexpr const char* kExactlyOne = "exactly one of --public-key or --public-key-file is required";

TEST(ReadSSHPublicKey, ExactlyOneSourceTrimmedOfWhiteSpace) {
  TempDir dir;
  std::string crlf = dir.str("crlf.pub");
  writeFile(crlf, "ssh-ed25519 AAAA a@b\r\n");
  ::chmod(crlf.c_str(), 0644);  // not a secret: no permission check
  std::string two = dir.str("two.pub");
  // Trimming touches only the two ends: the leading newline and space and the closing newlines go,
  // while the newline between the keys stays.
  writeFile(two, "\n ssh-ed25519 AAAA a\nssh-rsa BBBB b\n\n");
  std::string dash = dir.str("-");
  writeFile(dash, "ssh-ed25519 DASH");

  struct Case {
    std::string key, file;
    std::string want;  // or the error text
    bool ok;
  } cases[] = {
      {"  ssh-ed25519 AAAA c  \n", "", "ssh-ed25519 AAAA c", true},
      {"", crlf, "ssh-ed25519 AAAA a@b", true},
      {"", "  " + crlf + " ", "ssh-ed25519 AAAA a@b", true},
      {"", two, "ssh-ed25519 AAAA a\nssh-rsa BBBB b", true},  // the service judges two keys
      {"   ", "", kExactlyOne, false},
      {"", "", kExactlyOne, false},
      {"ssh-ed25519 AAAA", dir.str("missing"), kExactlyOne, false},  // both: refused before reading
      {"", dir.str("missing"), "read public key file: open " + dir.str("missing") + ": no such file or directory",
       false},
      {"", dir.str(), "read public key file: read " + dir.str() + ": is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " | " + c.file);
    auto r = readSSHPublicKey(c.key, c.file);
    // A wrong outcome stops the test here and prints whichever side the result holds, the key or
    // the error text.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().text());
    EXPECT_EQ(r ? *r : r.error().text(), c.want);
  }
  // "-" is a file name here, not standard input.
  const auto cwd = std::filesystem::current_path();
  // The bare name "-" can only reach the file through the current directory. That directory
  // belongs to the whole process, so it is put back before the result is checked.
  std::filesystem::current_path(dir.path());
  auto fromDash = readSSHPublicKey("", "-");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(fromDash.value_or("error"), "ssh-ed25519 DASH");
}

TEST(ReadSSHPublicKey, BoundedSoAnEndlessSourceEnds) {
  // The device never reports an end of file, so a reader without a bound would keep this test
  // running forever.
  auto r = readSSHPublicKey("", "/dev/zero");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "read public key file: /dev/zero holds more than 65536 bytes");

  TempDir dir;
  std::string big = dir.str("big.pub");
  // The bound is inclusive: a file of exactly kMaxPublicKeyBytes succeeds, and only more than that
  // is an error.
  writeFile(big, std::string(kMaxPublicKeyBytes, 'A'));
  EXPECT_TRUE(readSSHPublicKey("", big).has_value()) << "exactly the bound is read";
}

TEST(ReadSSHPublicKey, AFifoWithoutAWriterDoesNotHang) {
  TempDir dir;
  std::string fifo = dir.str("key.pipe");
  // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = readSSHPublicKey("", fifo);
  // The fallback "error" separates success with empty text from a failed read, which would
  // otherwise look alike.
  EXPECT_EQ(r.value_or("error"), "") << "read as empty, as a secret file is";
}

}  // namespace
}  // namespace kelvo::cmd
