/*
 * Turns bytes into Base64 with one encoder that is given the alphabet and whether to pad, and
 * decodes padded standard text strictly. Both directions collect 24 bits at a time, three bytes
 * against four characters, and handle a shorter last group after the loop.
 */
#include "core/base64.h"

#include <cstdint>

namespace kelvo {
namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  // The cast to unsigned char comes first: a negative char would be sign-extended and spoil the
  // neighbouring bytes when they are combined.
  auto at = [&](size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[k])}; };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  const size_t left = bytes.size() - i;
  // One byte left gives two characters, two bytes give three, with zeros in the unused low bits.
  // "M" (0x4D) splits into 19 and 16, hence "TQ==".
  if (left > 0) {
    std::uint32_t v = at(i) << 16;
    if (left == 2) v |= at(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (left == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(3 - left, '=');
  }
  return out;
}

int stdValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64StdEncode(std::string_view bytes) { return encode(bytes, kStdAlphabet, true); }

std::string base64RawStdEncode(std::string_view bytes) { return encode(bytes, kStdAlphabet, false); }

std::string base64RawURLEncode(std::string_view bytes) { return encode(bytes, kURLAlphabet, false); }

std::optional<std::string> base64StdDecodeStrict(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  // At most two "=" at the end count as padding; one anywhere else reaches stdValue, which returns
  // -1 for it.
  const size_t pad = s.ends_with("==") ? 2 : s.ends_with('=') ? 1 : 0;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  std::uint32_t acc = 0;
  for (size_t i = 0; i < s.size() - pad; ++i) {
    const int v = stdValue(s[i]);
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    // acc is emptied after each fourth character, so after the loop it holds only the bits of an
    // incomplete last group.
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16 & 0xff);
      out += static_cast<char>(acc >> 8 & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
    }
  }
  if (pad == 2) {
    // Two characters carry 12 bits, 8 of them data, so the low 4 must be zero: "TQ==" decodes to
    // "M" and "TR==" is refused.
    if (acc & 0xf) return std::nullopt;
    out += static_cast<char>(acc >> 4 & 0xff);
  } else if (pad == 1) {
    // Three characters carry 18 bits for two bytes, which leaves 2 low bits that must be zero.
    if (acc & 0x3) return std::nullopt;
    out += static_cast<char>(acc >> 10 & 0xff);
    out += static_cast<char>(acc >> 2 & 0xff);
  }
  return out;
}

}  // namespace kelvo
