/*
 * Turns text into Go-style quoted literals, or escapes just what a terminal should not receive.
 * The rune-based functions share one helper that chooses between the raw character, a short escape
 * and a numeric one; invalid bytes are written as hex before they reach it. The time-package
 * variant works on bytes and does not consult the print table.
 */
#include "core/quote.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_print_table.h"
#include "core/utf8.h"

namespace kelvo {
namespace {

// `quote` is the delimiter in use, so an apostrophe stays bare between double quotes. It and the
// backslash are printable, so they must be caught before the raw copy below.
void appendRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (goIsPrint(r)) {
    utf8::append(out, r);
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
  // The search relies on sorted, disjoint ranges. A rune in a gap lands on the next range, whose
  // lower end lies above it.
  return it != hi && it->lo <= r;
}

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune d = utf8::decode(s, i);
    if (!d.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    appendRune(out, d.value, '"');
    i += d.size;
  }
  out += '"';
  return out;
}

std::string escapeControls(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune d = utf8::decode(s, i);
    if (!d.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    // Only ASCII can be kept, since `keep` is searched for a single byte.
    const bool kept = d.value < 0x80 && keep.find(static_cast<char>(d.value)) != std::string_view::npos;
    // Quotes and backslashes bypass appendRune, which would put a backslash before them.
    if (kept || d.value == '"' || d.value == '\\') {
      out.append(s.substr(i, d.size));
    } else {
      appendRune(out, d.value, '"');
    }
    i += d.size;
  }
  return out;
}

std::string goQuoteRune(char32_t r) {
  std::string out = "'";
  // Surrogates and values past U+10FFFF are not valid code points to encode, so the replacement
  // character is quoted instead.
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
    // Each byte of a longer sequence is written separately: U+00E9 comes out as \xc3\xa9.
    size_t len = c < 0x80 ? 1 : utf8::decode(s, i).size;
    for (size_t k = 0; k < len; ++k) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i + k]));
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace kelvo
