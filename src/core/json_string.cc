/*
 * Builds a JSON string literal in one pass. ASCII bytes are copied or escaped one at a time;
 * anything from 0x80 up goes through the UTF-8 decoder and keeps its original bytes, unless it is
 * invalid or one of the two Unicode line separators.
 */
#include "core/json_string.h"

#include "core/utf8.h"

namespace kelvo {

std::string goJSONString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          // Control bytes, and the HTML-sensitive < > & so the text can be
          // embedded in a page safely.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.value == U'\u2028') {
      out += "\\u2028";
    } else if (r.value == U'\u2029') {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace kelvo
