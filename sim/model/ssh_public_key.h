#pragma once
// OpenSSH public keys as people paste them: the one line of a .pub file,
// "<type> <base64 key data> [comment]". The key data is decoded and its wire
// form checked, so a key that sshd would refuse is refused when it is added,
// not when someone first tries to log in.
//
// Every refusal is `invalid_argument` and says what was wrong: a private key
// pasted by mistake, more than one key, or a malformed line. A message never
// repeats the text it was given, which could be a private key.

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::sim {

struct SshPublicKey {
  std::string type;         // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string blob;         // the decoded key data, in the SSH wire form
  std::string comment;      // empty when the line has none
  std::string fingerprint;  // "SHA256:..." as ssh-keygen -l prints it

  // The line again, written the canonical way: single spaces, padded Base64.
  std::string line() const;
};

// Reads one public key from `text` (white space around it is ignored).
Result<SshPublicKey> parseSshPublicKey(std::string_view text);

// A public key made from its key data (the wire form that begins with the type).
SshPublicKey sshPublicKeyFromBlob(std::string type, std::string blob, std::string comment = "");

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key data.
std::string sshFingerprint(std::string_view blob);

// The SSH wire form of a string: its length as 4 bytes, big-endian, then its bytes.
std::string sshString(std::string_view s);

}  // namespace kelvo::sim
