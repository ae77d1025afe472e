#include "output/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace kelvo::output {
namespace {

constexpr std::string_view kIndent = "  ";

// Shortest round-trip digits in plain decimal form, as Go's 'f' format with
// precision -1 writes them: the digits, then zeros up to the decimal point.
// (to_chars in fixed form prints the exact value of large numbers instead:
// 999999999999999868928 where Go writes 999999999999999900000.)
template <typename F>
std::string plainShortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view expText = sci.substr(e + 1);
  if (expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);

  const int point = exp10 + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= n) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

template <typename F>
std::string formatFloat(F v, F expBelow, F expFrom) {
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  const F a = std::fabs(v);
  if (a == 0 || (a >= expBelow && a < expFrom)) return plainShortest(v);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  // A two-digit negative exponent loses its leading zero: 1e-07 -> 1e-7.
  const std::size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

}  // namespace

void JsonWriter::prepareNext(Token next) {
  constexpr unsigned kValueEnd = kNull | kBool | kNumber | kString | kEndObject | kEndArray;
  constexpr unsigned kValueStart = kName | kNull | kBool | kNumber | kString | kStartObject | kStartArray;
  constexpr unsigned kClose = kEndObject | kEndArray;
  if (last_ & (kStartObject | kStartArray)) {
    if (!(next & kClose)) {  // an empty container stays on one line
      indent_.append(kIndent);
      out_.push_back('\n');
      out_.append(indent_);
    }
  } else if (last_ & kValueEnd) {
    if (next & kValueStart) {
      out_.append(",\n");
    } else if (next & kClose) {
      indent_.resize(indent_.size() - kIndent.size());
      out_.push_back('\n');
    }
    out_.append(indent_);
  } else if (last_ & kName) {
    out_.push_back(' ');
  }
  last_ = next;
}

void JsonWriter::startObject() {
  prepareNext(kStartObject);
  out_.push_back('{');
}

void JsonWriter::endObject() {
  prepareNext(kEndObject);
  out_.push_back('}');
}

void JsonWriter::startArray() {
  prepareNext(kStartArray);
  out_.push_back('[');
}

void JsonWriter::endArray() {
  prepareNext(kEndArray);
  out_.push_back(']');
}

bool JsonWriter::writeName(std::string_view name) {
  prepareNext(kName);
  const bool ok = appendJSONString(out_, name);
  out_.push_back(':');
  return ok;
}

bool JsonWriter::writeString(std::string_view s) {
  prepareNext(kString);
  return appendJSONString(out_, s);
}

void JsonWriter::writeNull() {
  prepareNext(kNull);
  out_.append("null");
}

void JsonWriter::writeBool(bool b) {
  prepareNext(kBool);
  out_.append(b ? "true" : "false");
}

void JsonWriter::writeInt(std::int64_t n) {
  prepareNext(kNumber);
  out_.append(std::to_string(n));
}

void JsonWriter::writeUint(std::uint64_t n) {
  prepareNext(kNumber);
  out_.append(std::to_string(n));
}

void JsonWriter::writeDouble(double v) {
  prepareNext(kNumber);
  out_.append(formatJSONDouble(v));
}

void JsonWriter::writeFloat(float v) {
  prepareNext(kNumber);
  out_.append(formatJSONFloat(v));
}

bool appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) return false;
    const char32_t c = r.value;
    if (c < 0x20 || c == '"' || c == '\\') {
      out.push_back('\\');
      switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\b': out.push_back('b'); break;
        case '\f': out.push_back('f'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
          out.append("u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out.push_back('"');
  return true;
}

std::string formatJSONDouble(double v) { return formatFloat<double>(v, 1e-6, 1e21); }

std::string formatJSONFloat(float v) { return formatFloat<float>(v, 1e-6f, 1e21f); }

std::string base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                   static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace kelvo::output
