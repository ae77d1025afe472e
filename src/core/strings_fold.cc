#include "core/strings_fold.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/unicode_fold_table.h"

namespace kelvo {
namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

// One code point of s at i, Go's way: an invalid or truncated sequence, an
// overlong form or an encoded surrogate reads as U+FFFD and takes one byte.
std::pair<char32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {kRuneError, 1};
  char32_t r = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (cc & 0x3F);
  }
  if ((n == 2 && r < 0x80) || (n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > kMaxRune)) ||
      (r >= 0xD800 && r <= 0xDFFF))
    return {kRuneError, 1};
  return {r, n};
}

}  // namespace

char32_t simpleFold(char32_t r) {
  if (r > kMaxRune) return r;
  const unicode::FoldPair* end = unicode::kFoldPairs + unicode::kFoldPairCount;
  const unicode::FoldPair* it =
      std::lower_bound(unicode::kFoldPairs, end, r, [](const unicode::FoldPair& p, char32_t v) { return p.from < v; });
  if (it != end && it->from == r) return it->to;
  return r;
}

bool equalFold(std::string_view s, std::string_view t) {
  std::size_t i = 0, j = 0;
  while (i < s.size()) {
    if (j >= t.size()) return false;
    auto [sr, sn] = decodeRune(s, i);
    auto [tr, tn] = decodeRune(t, j);
    i += sn;
    j += tn;
    if (sr == tr) continue;
    if (tr < sr) std::swap(sr, tr);
    // Below 0x80 only ASCII letters fold, and only onto each other.
    if (tr < 0x80) {
      if (sr >= 'A' && sr <= 'Z' && tr == sr + ('a' - 'A')) continue;
      return false;
    }
    // Walk sr's orbit upwards: tr is a partner exactly when the walk meets it.
    char32_t r = simpleFold(sr);
    while (r != sr && r < tr) r = simpleFold(r);
    if (r == tr) continue;
    return false;
  }
  return j == t.size();
}

}  // namespace kelvo
