#include "output/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace kelvo::output {
namespace {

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

std::size_t TextChunks::size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < blocks_.size(); ++i) n += blockSize(i);
  return n;
}

std::vector<std::string_view> TextChunks::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(blocks_.size());
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (const std::size_t n = blockSize(i); n > 0) out.emplace_back(blocks_[i].data.get(), n);
  return out;
}

std::string TextChunks::str() const {
  std::string out;
  out.reserve(size());
  for (std::string_view p : pieces()) out.append(p);
  return out;
}

void TextChunks::nextChunk(std::size_t need) {
  if (!blocks_.empty()) blocks_.back().size = blockSize(blocks_.size() - 1);
  const std::size_t capacity = std::max(kChunkSize, need);
  // Left uninitialised: every byte up to the cursor is written before it is read.
  blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  pos_ = blocks_.back().data.get();
  end_ = pos_ + capacity;
}

void TextChunks::rewind(Mark m) {
  if (m.blocks == 0) {
    clear();
    return;
  }
  blocks_.resize(m.blocks);
  Block& last = blocks_.back();
  pos_ = last.data.get() + m.used;
  end_ = last.data.get() + last.capacity;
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

namespace {

// Decimal digits without an allocation.
template <typename I>
std::string_view decimal(char (&buf)[24], I n) {
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return {buf, static_cast<std::size_t>(res.ptr - buf)};
}

}  // namespace

void JsonWriter::writeInt(std::int64_t n) {
  prepareNext(kNumber);
  char buf[24];
  out_.append(decimal(buf, n));
}

void JsonWriter::writeUint(std::uint64_t n) {
  prepareNext(kNumber);
  char buf[24];
  out_.append(decimal(buf, n));
}

void JsonWriter::writeQuotedInt(std::int64_t n) {
  prepareNext(kString);
  char buf[24];
  out_.push_back('"');
  out_.append(decimal(buf, n));
  out_.push_back('"');
}

void JsonWriter::writeQuotedUint(std::uint64_t n) {
  prepareNext(kString);
  char buf[24];
  out_.push_back('"');
  out_.append(decimal(buf, n));
  out_.push_back('"');
}

void JsonWriter::writeDouble(double v) {
  prepareNext(kNumber);
  out_.append(formatJSONDouble(v));
}

void JsonWriter::writeFloat(float v) {
  prepareNext(kNumber);
  out_.append(formatJSONFloat(v));
}

namespace {

// What a byte asks of the escaper: nothing (plain ASCII), an escape, or a
// check of the UTF-8 sequence it starts.
enum ByteClass : unsigned char { kPlain, kEscaped, kMultiByte };

constexpr auto kByteClass = [] {
  std::array<ByteClass, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\') {
      t[static_cast<std::size_t>(b)] = kEscaped;
    } else if (b >= 0x80) {
      t[static_cast<std::size_t>(b)] = kMultiByte;
    }
  }
  return t;
}();

// A mark in the top bit of each byte of `word` that is not plain (a quote,
// a backslash, a control character or a byte of a multi-byte sequence).
// Bytes above the first marked one may be marked wrongly (a borrow carries
// into them), so only the lowest mark is to be trusted.
constexpr std::uint64_t notPlain(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return (word & kHigh) | zeroByte(word ^ ('"' * kOnes)) | zeroByte(word ^ ('\\' * kOnes)) |
         ((word - 0x20 * kOnes) & ~word & kHigh);
}

// Copies runs of bytes that need no escape in one piece; only the escaped
// characters and the first byte of each multi-byte sequence stop the scan.
template <typename Out>
bool appendEscaped(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time while they are all plain.
      while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (const std::uint64_t hits = notPlain(word)) {
          i += static_cast<std::size_t>(std::countr_zero(hits)) / 8;
          break;
        }
        i += 8;
      }
    }
    while (i < s.size() && kByteClass[static_cast<unsigned char>(s[i])] == kPlain) ++i;
    if (i == s.size()) break;
    switch (kByteClass[static_cast<unsigned char>(s[i])]) {
      case kPlain: ++i; continue;
      case kMultiByte: {
        const utf8::Rune r = utf8::decode(s, i);
        if (!r.valid) return false;
        i += r.size;
        continue;
      }
      case kEscaped: break;
    }
    out.append(std::string_view(s.data() + run, i - run));
    const char c = s[i];
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
        out.append(std::string_view(esc, sizeof esc));
      }
    }
    run = ++i;
  }
  out.append(std::string_view(s.data() + run, s.size() - run));
  out.push_back('"');
  return true;
}

}  // namespace

bool appendJSONString(std::string& out, std::string_view s) { return appendEscaped(out, s); }

bool appendJSONString(TextChunks& out, std::string_view s) { return appendEscaped(out, s); }

std::string nameLiteral(std::string_view name) {
  std::string out;
  (void)appendEscaped(out, name);
  out.push_back(':');
  return out;
}

std::string formatJSONDouble(double v) { return formatFloat<double>(v, 1e-6, 1e21); }

std::string formatJSONFloat(float v) { return formatFloat<float>(v, 1e-6f, 1e21f); }

}  // namespace kelvo::output
