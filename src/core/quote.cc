#include "core/quote.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_print_table.h"

namespace kelvo {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the rune and its length, or
// len 1 with ok=false for an invalid byte (bad sequence or encoded surrogate).
struct Decoded {
  char32_t r;
  size_t len;
  bool ok;
};

Decoded decode(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {0xFFFD, 1, false};
  char32_t r = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return {0xFFFD, 1, false};
    r = (r << 6) | (cc & 0x3F);
  }
  if ((n == 2 && r < 0x80) || (n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF))
    return {0xFFFD, 1, false};
  return {r, n, true};
}

void appendRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (goIsPrint(r)) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (r < 0x20 || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

bool goIsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const unicode::Range* lo = unicode::kPrintRanges;
  const unicode::Range* hi = unicode::kPrintRanges + unicode::kPrintRangeCount;
  // The first range whose upper end is not below r.
  auto it = std::lower_bound(lo, hi, r, [](const unicode::Range& range, char32_t v) { return range.hi < v; });
  return it != hi && it->lo <= r;
}

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto d = decode(s, i);
    if (!d.ok) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    appendRune(out, d.r, '"');
    i += d.len;
  }
  out += '"';
  return out;
}

std::string goQuoteRune(char32_t r) {
  std::string out = "'";
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  appendRune(out, r, '\'');
  out += '\'';
  return out;
}

std::string timeQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Go's time package escapes bytes below the space and every byte of a
    // non-ASCII sequence (valid or not); DEL passes through unchanged.
    if (c >= 0x20 && c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      i += 1;
      continue;
    }
    size_t len = c < 0x80 ? 1 : decode(s, i).len;
    for (size_t k = 0; k < len; ++k) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i + k]));
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace kelvo
