/*
 * Works out which type a plain YAML scalar gets when read back, and from that whether a string can
 * go without quotes. The resolver compares fixed words first; then the first character decides
 * whether timestamp, integer and float parsing are tried, in that order, and what is left is a
 * string. The check for writing starts from that answer and turns down further forms and
 * characters that only matter to a writer.
 */
#include "config/yaml_scalar.h"

#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace kelvo::config {
namespace {

using namespace std::chrono;

// False past the end, so callers can look ahead without testing the length.
bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// The value of s as strconv.ParseUint(s, 0, 64) reads it (prefixes 0b, 0o,
// 0x, and a leading 0 for octal); nullopt on bad syntax or above 64 bits.
std::optional<uint64_t> parseUint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s[0] == '0') {
    // Setting bit 0x20 lower-cases the letter, so "0X1F" and "0x1f" both get base 16. A prefix
    // needs a digit after it: "0x" is tried as octal and fails on the "x". A lone "0" leaves no
    // digits and yields 0.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : 0;
    bool prefixed = p == 'b' || p == 'o' || p == 'x';
    base = p == 'b' ? 2 : p == 'x' ? 16 : 8;
    s.remove_prefix(prefixed ? 2 : 1);
  }
  uint64_t v = 0;
  for (char c : s) {
    int lc = c | 0x20;
    // The 99 for other characters exceeds every base, so the next test refuses them along with
    // digits too large for the base, such as the 9 in "09".
    int d = c >= '0' && c <= '9' ? c - '0' : lc >= 'a' && lc <= 'z' ? lc - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    // Tested before multiplying: v * base + d fits in 64 bits only while v is at most (max - d) /
    // base.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// strconv.ParseInt(s, 0, 64) or ParseUint succeeds.
bool parsesAsInteger(std::string_view s) {
  if (s.empty()) return false;
  // Without a sign the full unsigned range counts. With one, the magnitude may reach 2^63 for "-"
  // and 2^63 - 1 for "+".
  if (s[0] != '+' && s[0] != '-') return parseUint(s).has_value();
  auto mag = parseUint(s.substr(1));
  return mag && *mag <= (s[0] == '-' ? 9223372036854775808ULL : 9223372036854775807ULL);
}

// A float in YAML style that does not overflow a float64.
bool parsesAsFloat(std::string_view s, const std::regex& form) {
  std::string text(s);
  if (!std::regex_match(text, form)) return false;
  // strtod returns infinity for "1e999", so such text is not taken as a float.
  double v = std::strtod(text.c_str(), nullptr);
  return !std::isinf(v);
}

// Whole numbers match too, so one that parsesAsInteger refuses, such as "99999999999999999999"
// (beyond 64 bits) or "099" (bad octal), is typed as a float.
const std::regex& yamlStyleFloat() {
  static const std::regex re(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  return re;
}

const std::regex& dotFloat() {
  static const std::regex re(R"(^\.[0-9]+([eE][-+]?[0-9]+)?$)");
  return re;
}

// Takes two digits when there are two, else one, and moves s past them: "1-2" yields 1 and leaves
// "-2". On failure s and out stay as they were.
bool getnum(std::string_view& s, int& out) {
  if (!isDigit(s, 0)) return false;
  if (!isDigit(s, 1)) {
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

bool literal(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

enum class Form { DateOnly, Upper, Lower, Spaced };

// One of the timestamp layouts "2006-1-2", "2006-1-2T15:4:5.999999999Z07:00",
// its lower-case "t" twin, and "2006-1-2 15:4:5.999999999" (UTC).
std::optional<Time> parseForm(std::string_view v, Form form) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  long long nsec = 0;
  // Reads four characters unchecked; parseYAMLTimestamp has made sure that they are digits.
  year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  if (!literal(v, '-') || !getnum(v, month) || month < 1 || month > 12) return std::nullopt;
  if (!literal(v, '-') || !getnum(v, day)) return std::nullopt;
  if (form != Form::DateOnly) {
    if (form == Form::Spaced) {
      if (!v.empty() && v[0] != ' ') return std::nullopt;
      while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
    } else if (!literal(v, form == Form::Upper ? 'T' : 't')) {
      return std::nullopt;
    }
    if (!getnum(v, hour) || hour >= 24) return std::nullopt;
    if (!literal(v, ':') || !getnum(v, minute) || minute >= 60) return std::nullopt;
    if (!literal(v, ':') || !getnum(v, second) || second >= 60) return std::nullopt;
    if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && isDigit(v, 1)) {
      size_t n = 2;
      while (isDigit(v, n)) ++n;
      // Index 0 is the point, so at most nine fraction digits count and further ones are dropped
      // without rounding. For ".5", nsec is 5 and the second loop multiplies by ten eight times,
      // giving 500000000.
      size_t used = std::min<size_t>(n, 10);
      for (size_t i = 1; i < used; ++i) nsec = nsec * 10 + (v[i] - '0');
      for (size_t i = used; i < 10; ++i) nsec *= 10;
      v.remove_prefix(n);
    }
    if (form != Form::Spaced) {
      if (!v.empty() && v[0] == 'Z') {
        v.remove_prefix(1);
      } else {
        // A zone other than Z takes exactly six characters: sign, two digits, colon, two digits.
        if (v.size() < 6 || v[3] != ':') return std::nullopt;
        std::string_view hh = v.substr(1, 2), mm = v.substr(4, 2);
        char sign = v[0];
        v.remove_prefix(6);
        int hr = 0, mi = 0;
        if (hh.size() != 2 || mm.size() != 2 || !isDigit(hh, 0) || !isDigit(hh, 1) || !isDigit(mm, 0) ||
            !isDigit(mm, 1))
          return std::nullopt;
        getnum(hh, hr);
        getnum(mm, mi);
        if (hr > 24 || mi > 60 || (sign != '+' && sign != '-')) return std::nullopt;
        // "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800 seconds.
        offset = (hr * 60 + mi) * 60 * (sign == '-' ? -1 : 1);
      }
    }
  }
  // Left-over text fails the form, so DateOnly can't accept a date followed by a time.
  if (!v.empty()) return std::nullopt;
  // The day is held against the real length of the month: "2024-2-29" passes and "2023-2-29"
  // doesn't.
  auto last = year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month)));
  if (day < 1 || day > static_cast<int>(unsigned(last.day()))) return std::nullopt;
  // The fields are local time, so the offset is subtracted to reach UTC: 10:00:00+02:00 becomes
  // 08:00:00.
  Time::Instant at = sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
                     seconds(second) + nanoseconds(nsec) - seconds(offset);
  return Time(at, offset);
}

}  // namespace

std::optional<Time> parseYAMLTimestamp(std::string_view s) {
  // Every layout starts with four digits and a dash.
  if (s.size() < 5 || !isDigit(s, 0) || !isDigit(s, 1) || !isDigit(s, 2) || !isDigit(s, 3) || s[4] != '-')
    return std::nullopt;
  // At most one form can match, as they differ in what must follow the day, so their order doesn't
  // affect the result.
  for (Form f : {Form::Upper, Form::Lower, Form::Spaced, Form::DateOnly})
    if (auto t = parseForm(s, f)) return t;
  return std::nullopt;
}

std::string resolvePlainTag(std::string_view s) {
  if (oneOf(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) return "!!bool";
  if (oneOf(s, {"", "~", "null", "Null", "NULL"})) return "!!null";
  if (oneOf(s, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"}))
    return "!!float";
  if (s == "<<") return "!!merge";
  // s has a first character here, since the null test above has taken the empty string.
  char c = s[0];
  if (c == '.') return parsesAsFloat(s, dotFloat()) ? "!!float" : "!!str";
  if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
    if (parseYAMLTimestamp(s)) return "!!timestamp";
    // Underscores are dropped for the number tests only, so "1_000" is an integer, while a
    // timestamp must match as written.
    std::string plain;
    for (char ch : s)
      if (ch != '_') plain += ch;
    if (parsesAsInteger(plain)) return "!!int";
    if (parsesAsFloat(plain, yamlStyleFloat())) return "!!float";
  }
  return "!!str";
}

bool canWritePlain(std::string_view s) {
  if (s.empty() || resolvePlainTag(s) != "!!str") return false;
  // YAML 1.1 readers take these as booleans.
  if (oneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"}))
    return false;
  // Numbers joined by colons, such as "1:20". The colon tests further down look only for ": " and
  // a colon at the end, and would let these through.
  static const std::regex base60(R"(^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$)");
  if (std::regex_match(std::string(s), base60)) return false;
  // Characters that start a non-plain node, or that plain style cannot hold.
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  // Stricter than YAML itself, which allows "-a" as a plain scalar; such a string is merely quoted
  // without need.
  if (kIndicators.find(s[0]) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  // ": " would start a mapping value and " #" a comment; inside a word, as in "a:b" or "a#b", both
  // characters are harmless.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (unsigned char ch : s)
    if (ch < 0x20 || ch >= 0x7F) return false;  // controls, and anything beyond ASCII, go quoted
  return true;
}

}  // namespace kelvo::config
