/*
 * Parses flag values and formats doubles by Go's rules. Each parser checks the whole text and, on
 * failure, returns an error made by numError that quotes the input as given. parseFloat tries
 * special first for infinities and NaN, then lets readFloat validate the literal, and only then
 * hands the digits to strtod, whose own grammar is therefore not what decides acceptance.
 * formatFloat goes the other way, rearranging the digits std::to_chars produces.
 */
#include "cli/strconv.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/parse_int.h"
#include "core/quote.h"

namespace kelvo::cli {
namespace {

Error numError(std::string_view fn, std::string_view input, std::string_view reason) {
  return Error(fmt::format("strconv.{}: parsing {}: {}", fn, goQuote(input), reason));
}

// Sets the ASCII case bit without checking for a letter, so the result is meaningful only when
// compared with lowercase letters, as the callers do.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The prefix must be given in lowercase, because only s is folded.
size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = std::min(s.size(), prefix.size());
  for (size_t i = 0; i < n; ++i) {
    if (lower(s[i]) != prefix[i]) return i;
  }
  return n;
}

// inf, infinity (signed) and nan in any case; the number of bytes read or 0.
size_t special(std::string_view s, double& f) {
  if (s.empty()) return 0;
  double sign = 1;
  size_t nsign = 0;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    s.remove_prefix(1);
  }
  if (!s.empty() && lower(s[0]) == 'i') {
    size_t n = commonPrefixLenIgnoreCase(s, "infinity");
    // A partial "infinity" counts as "inf" alone: "infinit" matches 7 bytes, is cut to 3, and
    // parseFloat then rejects it because bytes are left over.
    if (n > 3 && n < 8) n = 3;
    if (n == 3 || n == 8) {
      f = sign * std::numeric_limits<double>::infinity();
      return nsign + n;
    }
  } else if (nsign == 0 && !s.empty() && lower(s[0]) == 'n' && commonPrefixLenIgnoreCase(s, "nan") == 3) {
    f = std::numeric_limits<double>::quiet_NaN();
    return 3;
  }
  return 0;
}

// The length of the longest prefix of s that is a Go floating-point literal
// (decimal, or hexadecimal with a mandatory p exponent), or 0 for none.
size_t readFloat(std::string_view s) {
  size_t i = 0;
  bool underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  char expChar = 'e';
  // Needs at least one byte after the prefix. A bare "0x" is read as the decimal "0", length 1,
  // which parseFloat refuses as shorter than the input.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    expChar = 'p';
    i += 2;
  }
  bool sawdot = false;
  bool sawdigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      continue;
    }
    // In hex an e is a digit, which is why the exponent letter is p: "0x1e" has no exponent and
    // yields 0, while "0x1.8p1" is accepted.
    if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawdigits = true;
      continue;
    }
    break;
  }
  if (!sawdigits) return 0;
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || !isDigit(s[i])) return 0;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return 0;
  }
  // The loops step over underscores wherever they stand, so their placement is judged once here,
  // on the accepted prefix.
  if (underscores && !underscoresSeparateDigits(s.substr(0, i))) return 0;
  return i;
}

}  // namespace

Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return fail(numError("ParseBool", s, "invalid syntax"));
}

Result<int64_t> parseInt(std::string_view s, int bitSize) {
  auto n = parseIntBase0(s, bitSize);
  if (n) return *n;
  // Any error other than Invalid is reported as a range error.
  return fail(numError("ParseInt", s, n.error() == IntSyntax::Invalid ? "invalid syntax" : "value out of range"));
}

Result<double> parseFloat(std::string_view s) {
  double f = 0;
  if (size_t n = special(s, f); n > 0) {
    if (n != s.size()) return fail(numError("ParseFloat", s, "invalid syntax"));
    return f;
  }
  size_t n = readFloat(s);
  if (n == 0 || n != s.size()) return fail(numError("ParseFloat", s, "invalid syntax"));
  // The literal is valid: strtod (correctly rounded, hex floats included)
  // gives the value once the separators are gone.
  std::string clean;
  for (char c : s) {
    if (c != '_') clean += c;
  }
  f = std::strtod(clean.c_str(), nullptr);
  // Spelled-out infinities returned earlier, so an infinite result here means overflow, as with
  // "1e309". Underflow is not an error: "1e-400" is accepted.
  if (std::isinf(f)) return fail(numError("ParseFloat", s, "value out of range"));
  return f;
}

std::string formatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to 0, so only signbit can keep its sign.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits, then Go's %g layout for the shortest form:
  // exponent notation when the decimal exponent is below -4 or at least 6.
  char buf[64];
  // 64 bytes are ample: the longest shortest-form double, such as -1.7976931348623157e+308, takes
  // 24.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  // 1234567 has exponent 6 and prints as 1.234567e+06, while 100000 has 5 and stays plain. The
  // exponent is padded to two digits.
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // Places the point by exponent: 0.00012 is digits "12" with -4, giving three zeros after "0.";
  // 1500 is "15" with 3, giving two trailing zeros; 123.45 is "12345" with 2, split after three
  // digits.
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

}  // namespace kelvo::cli
