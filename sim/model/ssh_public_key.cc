/*
 * Turns pasted text into a checked OpenSSH public key, or into an error that says what was pasted
 * instead. parseSshPublicKey tests in a fixed order: private key blocks and PuTTY files first,
 * then the number of lines, the type word, the Base64 and last the fields of the decoded bytes.
 * The table of key kinds drives the later steps, since it tells which wire fields must follow the
 * type and how long an ECDSA point must be. The small functions at the end go from key data to a
 * line or a fingerprint and check nothing themselves.
 */
#include "sim/model/ssh_public_key.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/quote.h"
#include "sim/model/digest.h"

namespace kelvo::sim {
namespace {

enum class Shape { Ed25519, Rsa, Ecdsa, SkEd25519, SkEcdsa };

struct KeyKind {
  std::string_view type;
  Shape shape;
  std::string_view curve = {};  // ECDSA: the curve the key data must name
  size_t point = 0;             // ECDSA: the size of the uncompressed point
};

// The key types sshd accepts for user authentication today (DSA is gone).
constexpr std::array<KeyKind, 7> kKinds{{
    {"ssh-ed25519", Shape::Ed25519},
    {"ssh-rsa", Shape::Rsa},
    {"ecdsa-sha2-nistp256", Shape::Ecdsa, "nistp256", 65},
    {"ecdsa-sha2-nistp384", Shape::Ecdsa, "nistp384", 97},
    {"ecdsa-sha2-nistp521", Shape::Ecdsa, "nistp521", 133},
    {"sk-ssh-ed25519@openssh.com", Shape::SkEd25519},
    {"sk-ecdsa-sha2-nistp256@openssh.com", Shape::SkEcdsa, "nistp256", 65},
}};

// sshd's own floor for RSA keys.
constexpr size_t kMinRsaBits = 1024;

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// type is not accepted. The match is exact, letter case included.
const KeyKind* kindOf(std::string_view type) {
  auto it = std::find_if(kKinds.begin(), kKinds.end(), [&](const KeyKind& k) { return k.type == type; });
  return it == kKinds.end() ? nullptr : &*it;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The first white-space separated word of `s`, and what follows it.
std::pair<std::string_view, std::string_view> firstWord(std::string_view s) {
  // Trimming first makes the word start at index 0. A blank `s` gives two empty views, which the
  // caller must expect.
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && !isSpace(s[end])) ++end;
  return {s.substr(0, end), trim(s.substr(end))};
}

Error invalid(std::string message) { return Error::connect(Code::InvalidArgument, std::move(message)); }
Error malformed(const std::string& why) { return invalid("malformed public key: " + why); }

// A key type is named back only when it looks like one; anything else the
// caller pasted stays out of the message.
std::string typeForMessage(std::string_view type) {
  // Forty characters leave room for the longest type in the table, which has 34. A word with a
  // capital letter, '+', '/' or '=' fails the test, so typical Base64 pasted in the wrong place is
  // not quoted back.
  bool plain = type.size() <= 40 && std::all_of(type.begin(), type.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '@' || c == '.';
               });
  return plain ? "unknown key type " + goQuote(std::string(type)) : std::string("unknown key type");
}

// The armour line of a PEM or RFC 4716 block in `text` ("-----BEGIN RSA
// PRIVATE KEY-----"), if there is one.
std::optional<std::string> armour(std::string_view text) {
  for (std::string_view open : {"-----BEGIN ", "---- BEGIN "}) {
    size_t at = text.find(open);
    if (at == std::string_view::npos) continue;
    // The closing run of dashes must be as long as the opening one: five for PEM, four for RFC
    // 4716.
    std::string_view dashes = open.substr(0, open.find_first_not_of('-'));
    size_t close = text.find(dashes, at + open.size());
    size_t eol = text.find('\n', at);
    // The armour is returned whole only when it closes on its own line, at most 64 characters
    // after its start; otherwise the marker and "..." are returned, so that no key body gets into
    // a message. Without a newline `eol` is npos, the largest size_t, and the same-line test
    // passes.
    if (close == std::string_view::npos || close > eol || close - at > 64) return std::string(open) + "...";
    return std::string(text.substr(at, close + dashes.size() - at));
  }
  return std::nullopt;
}

// Reads the SSH wire form: length-prefixed strings, one after the other.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : rest_(data) {}
  // Reads one string and moves past it; on nullopt the reader stays where it was. The view points
  // into the data given to the constructor, which must outlive it. The bytes 00 00 00 0b and then
  // "ssh-ed25519" give n = 11 and move the reader on by 15.
  std::optional<std::string_view> string() {
    if (rest_.size() < 4) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(rest_[i]);
    // The size is known to be at least 4 here, so the subtraction cannot wrap, whereas 4 + n could
    // on a 32-bit size_t.
    if (rest_.size() - 4 < n) return std::nullopt;
    std::string_view s = rest_.substr(4, n);
    rest_.remove_prefix(4 + n);
    return s;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Counts the significant bits of a big-endian number: 00 80 gives 8, and 01 00 01 gives 24 - 7 =
// 17. Empty or all-zero input gives 0.
size_t bitLength(std::string_view mpint) {
  while (!mpint.empty() && mpint.front() == 0) mpint.remove_prefix(1);
  if (mpint.empty()) return 0;
  size_t bits = mpint.size() * 8;
  // The loop ends because the front byte is not zero at this point; a zero byte would be shifted
  // for ever.
  for (unsigned char top = static_cast<unsigned char>(mpint.front()); !(top & 0x80); top <<= 1) --bits;
  return bits;
}

// Checks that the key data is a key of `kind`, field by field.
Result<void> checkKeyData(const KeyKind& kind, std::string_view blob) {
  WireReader r(blob);
  auto type = r.string();
  if (!type) return fail(malformed("key data is truncated"));
  // The type stands both in the line and inside the key data, and the two must agree. The inner
  // one is quoted only if the table knows it, since it comes from the input.
  if (*type != kind.type) {
    std::string named = kindOf(*type) ? goQuote(std::string(*type)) : std::string("another type");
    return fail(malformed("the key data is of " + named + ", not of " + goQuote(std::string(kind.type))));
  }
  auto truncated = [&] { return fail(malformed(std::string(kind.type) + " key data is truncated")); };
  switch (kind.shape) {
    case Shape::Ed25519:
    case Shape::SkEd25519: {
      auto pk = r.string();
      if (!pk) return truncated();
      if (pk->size() != 32) return fail(malformed(fmt::format("an Ed25519 key has 32 bytes, not {}", pk->size())));
      break;
    }
    case Shape::Rsa: {
      auto e = r.string();
      // The exponent comes before the modulus. When it is missing the second read is skipped, so
      // one test of `n` covers both.
      auto n = e ? r.string() : std::nullopt;
      if (!n) return truncated();
      // The length test of `n` comes before front(), which needs a non-empty string. An mpint is
      // signed, so a set top bit means a negative number; a positive modulus with that bit set
      // carries a leading zero byte, which bitLength drops: 257 bytes starting 00 80 count as 2048
      // bits.
      if (bitLength(*e) == 0 || bitLength(*n) == 0 || (static_cast<unsigned char>(n->front()) & 0x80))
        return fail(malformed("the RSA exponent or modulus is not a positive number"));
      if (size_t bits = bitLength(*n); bits < kMinRsaBits)
        return fail(invalid(
            fmt::format("public key refused: an RSA key of {} bits is below the {}-bit minimum", bits, kMinRsaBits)));
      break;
    }
    case Shape::Ecdsa:
    case Shape::SkEcdsa: {
      auto curve = r.string();
      auto point = curve ? r.string() : std::nullopt;
      if (!point) return truncated();
      if (*curve != kind.curve) return fail(malformed("the key data names another curve than " + std::string(kind.curve)));
      // An uncompressed point is the byte 04 and two coordinates of equal size: 1 + 2 * 32 = 65
      // for nistp256, 1 + 2 * 66 = 133 for nistp521. The size is tested first, so front() has a
      // byte to read.
      if (point->size() != kind.point || point->front() != '\x04')
        return fail(malformed("the ECDSA point is not an uncompressed " + std::string(kind.curve) + " point"));
      break;
    }
  }
  // The security key types hold the same fields as the plain ones plus one string. Without this
  // read the done() test below would refuse them.
  if (kind.shape == Shape::SkEd25519 || kind.shape == Shape::SkEcdsa) {
    if (!r.string()) return truncated();  // the security key's application, "ssh:" as a rule
  }
  // The blob is stored and hashed whole, so leftover bytes would give the same key a different
  // fingerprint.
  if (!r.done()) return fail(malformed("unexpected bytes after the " + std::string(kind.type) + " key data"));
  return {};
}

Error tooManyKeys(size_t n) { return invalid(fmt::format("public key text holds {} keys: add one key at a time", n)); }

}  // namespace

std::string SshPublicKey::line() const {
  std::string out = type + " " + base64StdEncode(blob);
  return comment.empty() ? out : out + " " + comment;
}

std::string sshFingerprint(std::string_view blob) {
  return "SHA256:" + base64RawStdEncode(sha256(blob));
}

std::string sshString(std::string_view s) {
  auto n = static_cast<uint32_t>(s.size());
  // The braces choose the initializer-list constructor, so `out` starts as exactly four bytes:
  // "ssh-rsa" is preceded by 00 00 00 07. The length field has 32 bits, so `s` must be shorter
  // than 4 GiB.
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out.append(s);
}

SshPublicKey sshPublicKeyFromBlob(std::string type, std::string blob, std::string comment) {
  SshPublicKey k{std::move(type), std::move(blob), std::move(comment), ""};
  // Hashes k.blob and not the parameter, which has been moved from by now.
  k.fingerprint = sshFingerprint(k.blob);
  return k;
}

Result<SshPublicKey> parseSshPublicKey(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail(invalid("public key is required"));
  // Runs before the text is split, since a PEM file would otherwise be reported as a key of too
  // many lines.
  if (auto header = armour(text)) {
    // The second search finds a private key that follows some other block, such as a certificate,
    // and one whose armour was shortened to "...".
    if (header->find("PRIVATE KEY") != std::string::npos || text.find("PRIVATE KEY-----") != std::string_view::npos)
      return fail(invalid("private key sent instead of a public key (" + *header +
                          "): send the one line of the .pub file and keep the private key to yourself"));
    return fail(malformed(*header + " is not the OpenSSH one-line form: convert it with ssh-keygen -i -f FILE"));
  }
  if (text.find("PuTTY-User-Key-File-") != std::string_view::npos)
    return fail(invalid("private key sent instead of a public key (a PuTTY key file): send the OpenSSH public key line"));

  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= text.size();) {
    // With no newline left, min turns npos into the text's size; `start` then becomes size + 1 and
    // the loop ends.
    size_t end = std::min(text.find('\n', start), text.size());
    if (std::string_view l = trim(text.substr(start, end - start)); !l.empty()) lines.push_back(l);
    start = end + 1;
  }
  if (lines.size() > 1) {
    // More than one line is refused in any case, and this count only picks the message. A key
    // wrapped over three lines has one line that starts with a known type, so it gets the "one
    // line" message.
    size_t keys = std::count_if(lines.begin(), lines.end(),
                                [](std::string_view l) { return kindOf(firstWord(l).first) != nullptr; });
    if (keys > 1) return fail(tooManyKeys(keys));
    return fail(malformed("a public key is one line, this text has " + std::to_string(lines.size())));
  }

  auto [type, rest] = firstWord(text);
  const KeyKind* kind = kindOf(type);
  if (!kind) return fail(malformed(typeForMessage(type)));
  // The comment is all that follows the data, with its inner spaces kept.
  auto [data, comment] = firstWord(rest);
  if (data.empty()) return fail(malformed("no key data after " + goQuote(std::string(type))));
  // Two lines run together: the "comment" is a second key.
  if (auto [next, next_data] = firstWord(comment); kindOf(next) && !next_data.empty()) return fail(tooManyKeys(2));
  std::optional<std::string> blob = base64StdDecodeStrict(data);
  if (!blob) return fail(malformed("the key data is not valid Base64"));
  TRY_VOID(checkKeyData(*kind, *blob));
  return sshPublicKeyFromBlob(std::string(type), std::move(*blob), std::string(comment));
}

}  // namespace kelvo::sim
