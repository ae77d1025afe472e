/*
 * Reads decimal digits from the front of a view, shrinking that view only once a reader has
 * accepted what it saw.
 */
#include "core/time_digits.h"

#include <algorithm>

namespace kelvo {
namespace {

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

}  // namespace

bool takeTimeNumber(std::string_view& s, bool fixed, int& out) {
  if (!isDigit(s, 0)) return false;
  if (!isDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

std::int64_t takeFraction(std::string_view& s) {
  if (s.size() < 2 || (s[0] != '.' && s[0] != ',') || !isDigit(s, 1)) return 0;
  size_t n = 2;
  while (isDigit(s, n)) ++n;
  // Index 0 is the separator, so a cap of 10 leaves nine digits: ".5" gives 5, then eight zeros
  // make it 500000000.
  const size_t used = std::min<size_t>(n, 10);
  std::int64_t nsec = 0;
  for (size_t i = 1; i < used; ++i) nsec = nsec * 10 + (s[i] - '0');
  for (size_t i = used; i < 10; ++i) nsec *= 10;
  s.remove_prefix(n);
  return nsec;
}

}  // namespace kelvo
