#include "core/duration.h"

#include <cstdint>
#include <string_view>

#include "core/quote.h"

namespace kelvo {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |−2^63|

Error invalid(std::string_view orig) { return Error("time: invalid duration " + timeQuote(orig)); }

uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;  // "µs" as U+00B5 or U+03BC
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading [0-9]*; false when the value passes 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading [0-9]* of a fraction: digits past the precision of uint64 are
// consumed but no longer counted.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Prepends the fraction of v / 10^prec to buf without trailing zeros (and
// without the point when the fraction is zero); returns v / 10^prec.
uint64_t fmtFrac(std::string& buf, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) buf.insert(0, "." + frac);
  return v;
}

void fmtInt(std::string& buf, uint64_t v) { buf.insert(0, std::to_string(v)); }

}  // namespace

Result<Duration> parseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return fail(invalid(orig));

  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return fail(invalid(orig));

    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return fail(invalid(orig));
    bool pre = before != s.size();

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return fail(invalid(orig));

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return fail(Error("time: missing unit in duration " + timeQuote(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitNanos(u);
    if (unit == 0) {
      return fail(Error("time: unknown unit " + timeQuote(u) + " in duration " + timeQuote(orig)));
    }
    if (v > kMaxMagnitude / unit) return fail(invalid(orig));
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: the fraction of an hour is at most 3.6e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return fail(invalid(orig));
    }
    d += v;
    if (d > kMaxMagnitude) return fail(invalid(orig));
  }
  if (neg) return Duration(static_cast<int64_t>(0 - d));  // two's complement keeps −2^63
  if (d > kMaxMagnitude - 1) return fail(invalid(orig));
  return Duration(static_cast<int64_t>(d));
}

std::string formatDuration(Duration dur) {
  const int64_t n = dur.count();
  const bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u == 0) return "0s";

  std::string buf;
  if (u < 1'000'000'000) {
    // Under a second: one smaller unit with a fraction ("1.5µs", "100ms").
    int prec;
    const char* unit;
    if (u < 1'000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\xC2\xB5s";  // U+00B5 MICRO SIGN, as Go writes it
    } else {
      prec = 6;
      unit = "ms";
    }
    buf = unit;
    u = fmtFrac(buf, u, prec);
    fmtInt(buf, u);
  } else {
    buf = "s";
    u = fmtFrac(buf, u, 9);
    fmtInt(buf, u % 60);
    u /= 60;
    if (u > 0) {
      buf.insert(0, "m");
      fmtInt(buf, u % 60);
      u /= 60;
      if (u > 0) {
        buf.insert(0, "h");
        fmtInt(buf, u);
      }
    }
  }
  if (neg) buf.insert(0, "-");
  return buf;
}

}  // namespace kelvo
