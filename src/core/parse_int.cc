/*
 * Reads integers whose base comes from their prefix. The signed parser strips the sign and hands
 * the magnitude to the unsigned one, which guards each step against overflow and only notes that
 * underscores occurred. Their placement is checked afterwards by a separate scan over the text as
 * it was before the prefix was cut.
 */
#include "core/parse_int.h"

#include <limits>

namespace kelvo {
namespace {

// Sets bit 0x20, which lowers ASCII letters but alters other bytes too, so the result is only good
// for comparing with letters.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool underscoresSeparateDigits(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore still pending at the end separates nothing: "1_" fails, while "0x_1" passes
  // because the prefix counts as a digit.
  return saw != '_';
}

std::expected<std::uint64_t, IntSyntax> parseUintBase0(std::string_view s, int bitSize) {
  if (s.empty()) return std::unexpected(IntSyntax::Invalid);
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs something after it: a bare "0x" is read as octal and fails on the x.
    const char p = s.size() >= 3 ? lower(s[1]) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n whose product with base no longer fits 64 bits; for base 10 that is
  // 1844674407370955162.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
  const std::uint64_t maxVal =
      bitSize >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bitSize) - 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return std::unexpected(IntSyntax::Invalid);
    }
    if (d >= base) return std::unexpected(IntSyntax::Invalid);
    if (n >= cutoff) return std::unexpected(IntSyntax::OutOfRange);
    n *= base;
    const std::uint64_t n1 = n + d;
    // The first test catches a wrapped addition, the second the narrower widths: 256 fails with
    // bitSize 8.
    if (n1 < n || n1 > maxVal) return std::unexpected(IntSyntax::OutOfRange);
    n = n1;
  }
  if (underscores && !underscoresSeparateDigits(s0)) return std::unexpected(IntSyntax::Invalid);
  return n;
}

std::expected<std::int64_t, IntSyntax> parseIntBase0(std::string_view s, int bitSize) {
  if (s.empty()) return std::unexpected(IntSyntax::Invalid);
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = parseUintBase0(s, bitSize);
  if (!un) return std::unexpected(un.error());
  const std::uint64_t cutoff = std::uint64_t{1} << (bitSize - 1);
  // The negative side reaches one further: with 8 bits, 128 is out of range and -128 is accepted.
  if ((!neg && *un >= cutoff) || (neg && *un > cutoff)) return std::unexpected(IntSyntax::OutOfRange);
  // Subtracting while still unsigned lets the lowest value through, which has no positive signed
  // counterpart.
  return neg ? static_cast<std::int64_t>(0 - *un) : static_cast<std::int64_t>(*un);
}

}  // namespace kelvo
