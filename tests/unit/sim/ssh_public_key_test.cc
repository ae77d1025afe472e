// Public key lines as people paste them, against what ssh-keygen says of
// the same keys.

#include <gtest/gtest.h>

#include "sim/model/ssh_public_key.h"

namespace kelvo::sim {
namespace {

// Made with ssh-keygen; the fingerprints are what `ssh-keygen -lf` printed.
const std::string kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJDpm+/Xfl/v/ngniJq1F7SDo7vDIXTnOkxI3/5mH5GO";
const std::string kRsa =
    "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQCvevGSA4Eby8XBgFXP/bTGQOZWhJpAUeTVzM8feByzLJaIDf+NzpbTL/lbzhSh3eL3pwwztWDFbxg"
    "d8ZoDPIuwbYwjmL74FAgy2TRmxpZPEAyOJXXv9pzn3fSUr+r8p5H/Y5BIDhr+pqUiU4e/01nlaDGAXInFoplZCr/396bSEQ==";
const std::string kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGe3lj6BAs+MlAl49K3Ti+kTrdVZqSHXTwGEyLEEN0wL"
    "AH75/11sU7PvjM41r9Rd40ZdaRwEBSW2aHlbCTbmcDs=";

TEST(SshPublicKeyTest, ReadsTypeFingerprintAndComment) {
  struct Case {
    std::string text, type, fingerprint, comment, line;
  } cases[] = {
      {kEd25519 + " dev@laptop\n", "ssh-ed25519", "SHA256:/720cQS9FnR+a13P5RrDaOPvM5GcviaRRUAEdx60SXY", "dev@laptop",
       kEd25519 + " dev@laptop"},
      // ssh-keygen writes a trailing space when the comment is empty.
      {kRsa + " \r\n", "ssh-rsa", "SHA256:HOXW+D/Hmf8c3mp3Yd1Gc4Cj1yR/DnqI/tgl5sVVfaU", "", kRsa},
      // A comment keeps its inner spaces; fields may be split by tabs.
      {"  ecdsa-sha2-nistp256\t" + kEcdsa.substr(20) + "  ci key", "ecdsa-sha2-nistp256",
       "SHA256:9tAWURWnQz1hIl24LP+TJUvjYr7DYStGqD2Mav7GVIs", "ci key", kEcdsa + " ci key"},
  };
  for (const auto& c : cases) {
    auto k = parseSshPublicKey(c.text);
    ASSERT_TRUE(k) << c.text << ": " << k.error().text();
    EXPECT_EQ(k->type, c.type);
    EXPECT_EQ(k->fingerprint, c.fingerprint) << c.type;
    EXPECT_EQ(k->comment, c.comment) << c.type;
    EXPECT_EQ(k->line(), c.line) << c.type;
  }
}

TEST(SshPublicKeyTest, RefusalsSayWhatWasWrong) {
  std::string rsa_data = kRsa.substr(8);
  std::string e = sshString(std::string("\x01\x00\x01", 3));
  std::string weak = sshPublicKeyFromBlob("ssh-rsa", sshString("ssh-rsa") + e + sshString('\0' + std::string(64, '\xc3')))
                         .line();
  struct Case {
    std::string why, text, message;
  } cases[] = {
      {"empty", " \n\t", "public key is required"},
      {"private key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----",
       "private key sent instead of a public key (-----BEGIN OPENSSH PRIVATE KEY-----): send the one line of the .pub "
       "file and keep the private key to yourself"},
      {"private key after a public one", kEd25519 + "\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow==",
       "private key sent instead of a public key (-----BEGIN RSA PRIVATE KEY-----): send the one line of the .pub file "
       "and keep the private key to yourself"},
      {"two keys on two lines", kEd25519 + " a\n" + kRsa + " b\n", "public key text holds 2 keys: add one key at a time"},
      {"two keys run together", kEd25519 + " " + kRsa, "public key text holds 2 keys: add one key at a time"},
      {"type mismatch", "ssh-ed25519 " + rsa_data,
       "malformed public key: the key data is of \"ssh-rsa\", not of \"ssh-ed25519\""},
      {"bad base64", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJDpm!/Xfl",
       "malformed public key: the key data is not valid Base64"},
      {"truncated", kEd25519.substr(0, kEd25519.size() - 8), "malformed public key: ssh-ed25519 key data is truncated"},
      {"short key data", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAAQA=",
       "malformed public key: an Ed25519 key has 32 bytes, not 1"},
      {"no key data", "ssh-ed25519", "malformed public key: no key data after \"ssh-ed25519\""},
      {"unknown type", "ssh-dss AAAAB3NzaC1kc3M=", "malformed public key: unknown key type \"ssh-dss\""},
      {"RFC 4716 form", "---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3NzaC1yc2E\n---- END SSH2 PUBLIC KEY ----",
       "malformed public key: ---- BEGIN SSH2 PUBLIC KEY ---- is not the OpenSSH one-line form: convert it with "
       "ssh-keygen -i -f FILE"},
      {"weak RSA", weak, "public key refused: an RSA key of 512 bits is below the 1024-bit minimum"},
  };
  for (const auto& c : cases) {
    auto k = parseSshPublicKey(c.text);
    ASSERT_FALSE(k) << c.why;
    EXPECT_EQ(k.error().code(), Code::InvalidArgument) << c.why;
    EXPECT_EQ(k.error().connectMessage().value_or(""), c.message) << c.why;
  }
}

}  // namespace
}  // namespace kelvo::sim
