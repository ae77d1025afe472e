/*
 * Works out which type a plain YAML scalar reads back as, and writes a string so that it reads
 * back as the same string. Typing goes from the first character to fixed words, then timestamps,
 * integers and floats, and whatever matches none of them is a string. Writing runs the other way:
 * the text is scanned once for what each style can hold, the typing code is asked whether plain
 * text would change type, and the first style that fits is written. The functions keep no state
 * between calls and work on views of the caller's text.
 */
#include "core/yaml_scalar.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/parse_int.h"
#include "core/strings_fold.h"
#include "core/time_digits.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

using namespace std::chrono;

// Its length also supplies the digit of the indentation indicator in literal(), so the digit and
// the real indentation cannot drift apart.
constexpr std::string_view kIndent = "    ";  // the encoder's default indentation

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// An index past the end counts as not a digit, so callers may probe ahead without checking the
// length first.
bool isDigit(std::string_view s, size_t i) { return i < s.size() && isDigit(s[i]); }

bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// ---- Timestamps, parsed the way Go's time.Parse reads the layouts
// "2006-1-2T15:4:5.999999999Z07:00" (also with "t"), "2006-1-2 15:4:5.999999999"
// and "2006-1-2".

bool take(std::string_view& s, char c) {
  // Consumes the character only when it matches; on a mismatch the view is left as it was.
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
  // The first four characters are read unchecked: parseYAMLTimestamp has already made sure they
  // are digits followed by a dash. The view is this function's own copy, so a failed form leaves
  // nothing consumed for the next one.
  year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  if (!take(v, '-') || !takeTimeNumber(v, false, month) || month < 1 || month > 12) return std::nullopt;
  if (!take(v, '-') || !takeTimeNumber(v, false, day)) return std::nullopt;
  if (form != Form::DateOnly) {
    if (form == Form::Spaced) {
      // Any run of spaces may separate date and time, so "2024-1-2   3:04:05" is read like the
      // version with one space.
      if (!v.empty() && v[0] != ' ') return std::nullopt;
      while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
    } else if (!take(v, form == Form::Upper ? 'T' : 't')) {
      return std::nullopt;
    }
    if (!takeTimeNumber(v, false, hour) || hour >= 24) return std::nullopt;
    if (!take(v, ':') || !takeTimeNumber(v, false, minute) || minute >= 60) return std::nullopt;
    if (!take(v, ':') || !takeTimeNumber(v, false, second) || second >= 60) return std::nullopt;
    nsec = takeFraction(v);
    if (form != Form::Spaced) {
      if (!v.empty() && v[0] == 'Z') {
        v.remove_prefix(1);
      } else {
        // A numeric offset takes exactly six characters: sign, two digits, colon, two digits. The
        // length test comes first because the fixed positions below are read directly.
        if (v.size() < 6 || v[3] != ':') return std::nullopt;
        std::string_view hh = v.substr(1, 2), mm = v.substr(4, 2);
        char sign = v[0];
        v.remove_prefix(6);
        int hr = 0, mi = 0;
        if (hh.size() != 2 || mm.size() != 2 || !isDigit(hh, 0) || !isDigit(hh, 1) || !isDigit(mm, 0) ||
            !isDigit(mm, 1))
          return std::nullopt;
        takeTimeNumber(hh, false, hr);
        takeTimeNumber(mm, false, mi);
        if (hr > 24 || mi > 60 || (sign != '+' && sign != '-')) return std::nullopt;
        // The offset is in seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -(5 * 60 +
        // 30) * 60 = -19800.
        offset = (hr * 60 + mi) * 60 * (sign == '-' ? -1 : 1);
      }
    }
  }
  // Every form must use up the whole text. This is what makes DateOnly refuse a date that is
  // followed by a time.
  if (!v.empty()) return std::nullopt;
  // The day can be checked only once year and month are known: 2024-02-29 passes, 2023-02-29 does
  // not. The month was limited to 1 to 12 above, so the calendar lookup gets a real month.
  auto last = year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month)));
  if (day < 1 || day > static_cast<int>(unsigned(last.day()))) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 10:00:00+02:00 becomes 08:00:00. The offset
  // is still handed to Time beside the instant.
  Time::Seconds at = sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
                     seconds(second) - seconds(offset);
  return Time(at, nsec, offset);
}

// ---- Numbers, as Go's strconv reads them.

// strconv.ParseInt(s, 0, 64), or else strconv.ParseUint(s, 0, 64), succeeds.
bool isGoInteger(std::string_view s) { return parseIntBase0(s, 64) || parseUintBase0(s, 64); }

// The decimal digits of `s` starting at i; returns how many were read.
std::size_t skipDigits(std::string_view s, std::size_t& i) {
  // A return of zero tells the caller that a required group of digits is absent; i then has not
  // moved.
  const std::size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i - start;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool isYamlStyleFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (skipDigits(s, i) == 0) return false;
  } else {
    if (skipDigits(s, i) == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored on purpose: digits after the point are optional when there are some
      // before it, so "1." is a float while "." is not.
      skipDigits(s, i);
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skipDigits(s, i) == 0) return false;
  }
  return i == s.size();
}

// A syntactically valid decimal float is a float unless it overflows, which
// strconv.ParseFloat reports as a range error.
bool decimalFitsDouble(std::string_view s) {
  // strtod needs text that ends in a null character, which a view does not promise, and it would
  // stop at an underscore. Only overflow is refused: "1e400" becomes infinite, while "1e-400"
  // merely underflows and still counts as a float.
  std::string digits;
  for (char c : s)
    if (c != '_') digits.push_back(c);
  return !std::isinf(std::strtod(digits.c_str(), nullptr));
}

// strconv.ParseFloat for text that starts with ".": digits with underscores
// only between digits, and an optional exponent.
bool isDotFloat(std::string_view s) {
  // Starts after the point, which resolvePlainTag has already seen. This first pass checks the
  // overall shape and lets underscores through anywhere among the digits; the second pass below
  // checks where they stand.
  std::size_t i = 1;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    if (isDigit(s[i])) {
      sawDigits = true;
    } else if (s[i] != '_') {
      break;
    }
  }
  if (!sawDigits) return false;
  if (i < s.size() && asciiLower(s[i]) == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  if (i != s.size()) return false;
  // An underscore needs a digit on both sides. ".5_0" passes; "._5" fails because the point comes
  // before the underscore, ".5_e3" because a letter follows it, and ".5_" at the final test, where
  // the last class seen is still an underscore.
  char saw = '^';  // the class of the previous character: digit '0', '_', other '!'
  for (char c : s) {
    if (isDigit(c)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_' && decimalFitsDouble(s);
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$ : YAML 1.1 sexagesimal.
bool isBase60Float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    // Two digits are tried before one. In "1:75" the 7 cannot start a pair, so it is taken alone,
    // and the 5 left over fails the test for the end of the text.
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && isDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && isDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// YAML 1.1 booleans, which the encoder quotes so older readers agree.
bool isOldBool(std::string_view s) {
  // "true" and "false" need no entry, since resolvePlainTag already gives them the tag !!bool.
  for (std::string_view b : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No", "NO", "off",
                             "Off", "OFF"})
    if (s == b) return true;
  return false;
}

// ---- Scalar styles, chosen by the emitter's analysis of the text.

bool isBreak(char32_t r) { return r == '\r' || r == '\n' || r == 0x85 || r == 0x2028 || r == 0x2029; }
// Tab, carriage return, NEL, the byte order mark and everything above U+FFFF fall outside. U+2028
// and U+2029 are inside, so callers that care about line breaks must test isBreak as well.
bool isPrintable(char32_t r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF);
}

// The styles a text may be written in. The flags start out true and analyze only clears them;
// double quotes have no flag because they are the fallback for every text.
struct Analysis {
  bool blockPlainAllowed = true;
  bool singleQuotedAllowed = true;
  bool blockAllowed = true;
};

Analysis analyze(std::string_view s) {
  Analysis a;
  if (s.empty()) {
    a.blockAllowed = false;
    return a;
  }
  bool blockIndicators = false, lineBreaks = false, special = false, tabs = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false, previousSpace = false, previousBreak = false;
  bool precededByWhitespace = true;
  // At the start of a line these would read as document markers.
  if (s.starts_with("---") || s.starts_with("...")) blockIndicators = true;

  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    const std::size_t next = i + r.size;
    // The end of the text counts as whitespace, so "a:" and "a: b" cannot be plain, while "a:b"
    // can.
    const bool followedByWhitespace = next >= s.size() || s[next] == ' ' || s[next] == '\t';
    const char c = s[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          blockIndicators = true;
          break;
        case '?': case ':': case '-':
          // "-x" may stay plain; "- x" and a lone "-" would read as a sequence entry.
          if (followedByWhitespace) blockIndicators = true;
          break;
        default:
          break;
      }
    } else if ((c == ':' && followedByWhitespace) || (c == '#' && precededByWhitespace)) {
      blockIndicators = true;
    }

    if (c == '\t') {
      tabs = true;
    } else if (!r.valid || !isPrintable(r.value)) {
      special = true;
    }
    if (c == ' ') {
      if (i == 0) leadingSpace = true;
      if (next == s.size()) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (r.valid && isBreak(r.value)) {
      lineBreaks = true;
      if (i == 0) leadingBreak = true;
      if (next == s.size()) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = false;
      previousBreak = false;
    }
    precededByWhitespace = c == ' ' || c == '\t' || c == '\0' || (r.valid && isBreak(r.value));
    i = next;
  }

  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak || lineBreaks || blockIndicators)
    a.blockPlainAllowed = false;
  // A trailing space rules out plain and literal style but not single quotes, so "a " is written
  // as 'a '.
  if (trailingSpace) a.blockAllowed = false;
  // A tab does not clear blockAllowed: "a\tb" ends up in double quotes, but "a\tb\nc" may still be
  // a literal block.
  if (breakSpace || spaceBreak || tabs || special) {
    a.blockPlainAllowed = false;
    a.singleQuotedAllowed = false;
  }
  // Only a space before a break rules out the literal style. A space after one, as in "a\n b", is
  // merely deeper indentation and survives.
  if (spaceBreak || special) a.blockAllowed = false;
  return a;
}

// Single-quoted text never holds "\n" here (that takes the literal style) nor
// spaces next to breaks (the analysis rules those out).
std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  bool breaks = false;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (isBreak(r.value)) {
      breaks = true;
    } else {
      // The breaks that reach here are U+2028 and U+2029. After a run of them, the next ordinary
      // character goes on a new indented line.
      if (breaks) {
        out.push_back('\n');
        out += kIndent;
      }
      // A quote is escaped by doubling it: "it's: x" becomes 'it''s: x'.
      if (r.value == '\'') out.push_back('\'');
      breaks = false;
    }
    out.append(s.substr(i, r.size));
    i += r.size;
  }
  out.push_back('\'');
  return out;
}

// "|" with the indentation and chomping indicators, a line end, then the
// lines indented by four spaces.
std::string literal(std::string_view s) {
  // The text must not be empty, because its last position is computed below; yamlEntry calls this
  // only for text that holds a "\n".
  std::string out = "|";
  const utf8::Rune first = utf8::decode(s, 0);
  // A reader normally infers the indentation from the first line with text. Leading spaces or
  // breaks would mislead it, so the width is stated: "|4".
  if (first.value == ' ' || isBreak(first.value)) out.push_back(static_cast<char>('0' + kIndent.size()));

  // Chomping: "-" without a final break, "+" to keep more than one.
  std::size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
  // "a\nb" gets "-", "a\n" gets no sign, and "a\n\n" gets "+". A text that is one single break
  // also needs "+", as there is no line of text for the default chomping to end.
  if (!isBreak(utf8::decode(s, last).value)) {
    out.push_back('-');
  } else if (last == 0) {
    out.push_back('+');
  } else {
    std::size_t prev = last - 1;
    while (prev > 0 && (static_cast<unsigned char>(s[prev]) & 0xC0) == 0x80) --prev;
    if (isBreak(utf8::decode(s, prev).value)) out.push_back('+');
  }
  out.push_back('\n');

  // Starting with breaks set gives the first line its indentation. Indentation is written only
  // before a character that is no break, so empty lines carry no trailing spaces.
  bool breaks = true, atLineStart = true;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (r.value == '\n') {
      out.push_back('\n');
      atLineStart = true;
      breaks = true;
    } else if (isBreak(r.value)) {
      out.append(s.substr(i, r.size));
      breaks = true;
    } else {
      if (breaks) {
        // U+2028 and U+2029 do not end the output line, so a "\n" is added after them before the
        // indentation.
        if (!atLineStart) out.push_back('\n');
        out += kIndent;
      }
      out.append(s.substr(i, r.size));
      atLineStart = false;
      breaks = false;
    }
    i += r.size;
  }
  // The block always ends its line, even with "-", and yamlEntry therefore adds no line end after
  // it.
  if (out.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace

std::optional<Time> parseYAMLTimestamp(std::string_view s) {
  // Every layout starts with four digits and a dash.
  if (s.size() < 5 || !isDigit(s, 0) || !isDigit(s, 1) || !isDigit(s, 2) || !isDigit(s, 3) || s[4] != '-')
    return std::nullopt;
  // Each try starts again from the whole text, and the first form that consumes all of it wins.
  for (Form f : {Form::Upper, Form::Lower, Form::Spaced, Form::DateOnly})
    if (auto t = parseForm(s, f)) return t;
  return std::nullopt;
}

std::string resolvePlainTag(std::string_view s) {
  // Only text whose first character can start a special value is looked up;
  // "<<" therefore stays a string here, as it does for the Go reader. Most
  // text (names, addresses, tokens) is told apart by that character alone.
  if (!s.empty() && !isDigit(s[0]) && std::string_view("tTfFnN~.+-").find(s[0]) == std::string_view::npos)
    return "!!str";
  if (oneOf(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) return "!!bool";
  if (oneOf(s, {"", "~", "null", "Null", "NULL"})) return "!!null";
  if (oneOf(s, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"}))
    return "!!float";
  const char c = s[0];
  if (c == '.') return isDotFloat(s) ? "!!float" : "!!str";
  if (c == '+' || c == '-' || isDigit(c)) {
    if (parseYAMLTimestamp(s)) return "!!timestamp";
    std::string plain;
    for (char ch : s)
      if (ch != '_') plain += ch;
    // Underscores are gone by now, so "1_000" is tested as "1000". An integer too large for 64
    // bits fails here but matches the float pattern below: "18446744073709551616" is a !!float.
    if (isGoInteger(plain)) return "!!int";
    // A number that overflows a double stays a string, so "1e400" resolves to !!str.
    if (isYamlStyleFloat(plain) && decimalFitsDouble(plain)) return "!!float";
  }
  return "!!str";
}

bool yamlPlainReadsAsString(std::string_view s) {
  return resolvePlainTag(s) == "!!str" && !isBase60Float(s) && !isOldBool(s);
}

std::string yamlDoubleQuoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    const char32_t v = r.valid ? r.value : static_cast<unsigned char>(s[i]);
    // U+2028 and U+2029 count as printable, so the separate test for breaks is what sends them to
    // the escapes.
    if (r.valid && isPrintable(v) && !isBreak(v) && v != '"' && v != '\\') {
      out.append(s.substr(i, r.size));
      i += r.size;
      continue;
    }
    i += r.size;
    out.push_back('\\');
    switch (v) {
      case 0x00: out.push_back('0'); break;
      case 0x07: out.push_back('a'); break;
      case 0x08: out.push_back('b'); break;
      case 0x09: out.push_back('t'); break;
      case 0x0A: out.push_back('n'); break;
      case 0x0B: out.push_back('v'); break;
      case 0x0C: out.push_back('f'); break;
      case 0x0D: out.push_back('r'); break;
      case 0x1B: out.push_back('e'); break;
      case 0x22: out.push_back('"'); break;
      case 0x5C: out.push_back('\\'); break;
      case 0x85: out.push_back('N'); break;
      case 0xA0: out.push_back('_'); break;
      case 0x2028: out.push_back('L'); break;
      case 0x2029: out.push_back('P'); break;
      default: {
        int digits = v <= 0xFF ? 2 : v <= 0xFFFF ? 4 : 8;
        out.push_back(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
        for (int k = (digits - 1) * 4; k >= 0; k -= 4) out.push_back(kHex[(v >> k) & 0xF]);
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string yamlEntry(std::string_view key, std::string_view value) {
  std::string out(key);
  out += ": ";
  const Analysis a = analyze(value);
  // Text with a "\n" is settled first, because the single-quoted writer does not handle one. "a
  // \nb" has a space before the break, so it cannot be a literal block and goes into double
  // quotes.
  if (value.find('\n') != std::string_view::npos) {
    if (a.blockAllowed) return out + literal(value);
    return out + yamlDoubleQuoted(value) + "\n";
  }
  // This test must come before the one for plain style: "true" holds nothing that plain style
  // forbids, yet written plain it would read back as a boolean. "a: b" passes here and is then
  // single-quoted because of its colon.
  if (!yamlPlainReadsAsString(value)) return out + yamlDoubleQuoted(value) + "\n";
  if (a.blockPlainAllowed) return out + std::string(value) + "\n";
  if (a.singleQuotedAllowed) return out + singleQuoted(value) + "\n";
  return out + yamlDoubleQuoted(value) + "\n";
}

}  // namespace kelvo
