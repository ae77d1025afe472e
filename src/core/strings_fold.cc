/*
 * Compares text without regard to letter case, in two strengths. The Unicode comparison decodes
 * both strings in step and follows the fold table's cycles of equivalent letters; the ASCII one
 * lowers A to Z and compares byte for byte.
 */
#include "core/strings_fold.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/unicode_fold_table.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

}  // namespace

// The binary search needs the table sorted by `from`. A rune without an entry returns itself,
// which ends a walk at once.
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
    const utf8::Rune sd = utf8::decode(s, i);
    const utf8::Rune td = utf8::decode(t, j);
    i += sd.size;
    j += td.size;
    char32_t sr = sd.value, tr = td.value;
    if (sr == tr) continue;
    // With the smaller rune first, one upward walk is enough to find the larger.
    if (tr < sr) std::swap(sr, tr);
    // Below 0x80 only ASCII letters fold, and only onto each other.
    if (tr < 0x80) {
      // The smaller of the two must be the capital, 32 below its partner.
      if (sr >= 'A' && sr <= 'Z' && tr == sr + ('a' - 'A')) continue;
      return false;
    }
    // Walk sr's orbit upwards: tr is a partner exactly when the walk meets it.
    char32_t r = simpleFold(sr);
    while (r != sr && r < tr) r = simpleFold(r);
    if (r == tr) continue;
    return false;
  }
  // Both must end together, though byte lengths may differ: k takes one byte, the Kelvin sign
  // three.
  return j == t.size();
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool asciiEqualFold(std::string_view s, std::string_view t) {
  return std::ranges::equal(s, t, [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

}  // namespace kelvo
