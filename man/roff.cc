/*
 * Turns plain text into roff source in two steps: escape takes away the meaning roff gives to
 * characters, and the layout functions decide where lines end. paragraphs and preformatted escape
 * their input themselves, whereas wrap expects source that is already escaped. Text must pass
 * through escape once only, since a second pass would turn the backslash of "\-" into "\e" and
 * print it.
 */
#include "man/roff.h"

#include <fmt/format.h>

#include <vector>

#include "core/utf8.h"

namespace kelvo::man {
namespace {

// The views point into text, which has to outlive them. A final newline adds no empty line: "a\n"
// gives one line, "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool indented(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// One line of a block kept as laid out: an empty line stays empty on the
// page without a blank source line, which roff would read as a break request.
std::string keptLine(std::string_view line) {
  // Only the right end is trimmed, because the spaces on the left are the layout.
  std::string escaped = escape(trimRight(line));
  return escaped.empty() ? "\\&\n" : escaped + "\n";
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A whole UTF-8 sequence becomes one named code point; a stray byte
      // the replacement character, so the page stays valid input.
      utf8::Rune r = utf8::decode(text, i);
      // At least four hex digits are written, so é (U+00E9) becomes "\[u00E9]".
      out += fmt::format("\\[u{:04X}]", static_cast<unsigned>(r.value));
      i += r.size;
      continue;
    }
    switch (c) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\t': out += ' '; break;
      case '\n':
      case '\r': out += ' '; break;
      default:
        // Other control characters have no place on a page.
        out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    ++i;
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string wrap(std::string_view source) {
  constexpr size_t kWidth = 80;
  std::string out;
  std::string line;
  auto flush = [&] {
    if (line.empty()) return;
    // Wrapping can move a word from mid-line to the front, where escape had no reason to guard it.
    if (line.front() == '.' || line.front() == '\'') line.insert(0, "\\&");
    out += line + "\n";
    line.clear();
  };
  size_t i = 0;
  while (i < source.size()) {
    size_t end = source.find(' ', i);
    if (end == std::string_view::npos) end = source.size();
    std::string_view word = source.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    // The 1 is the joining space: a line of 74 bytes still takes a word of 5 but not one of 6.
    // Words are not split, so a longer one gets a line to itself.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) flush();
    line += line.empty() ? std::string(word) : " " + std::string(word);
  }
  flush();
  return out;
}

std::string paragraphs(std::string_view text) {
  std::vector<std::vector<std::string_view>> paras;
  std::vector<std::string_view> current;
  for (std::string_view line : splitLines(text)) {
    if (trimRight(line).empty()) {
      if (!current.empty()) paras.push_back(std::move(current));
      // A moved-from vector has no promised content, so it is emptied before reuse.
      current.clear();
      continue;
    }
    current.push_back(line);
  }
  if (!current.empty()) paras.push_back(std::move(current));

  std::string out;
  for (size_t p = 0; p < paras.size(); ++p) {
    const auto& lines = paras[p];
    // The first line decides for the whole paragraph.
    const bool kept = indented(lines.front());
    if (p > 0) out += ".PP\n";
    if (kept) {
      out += ".RS 2\n.nf\n";
      for (std::string_view line : lines) out += keptLine(line);
      out += ".fi\n.RE\n";
    } else {
      std::string joined;
      for (std::string_view line : lines) joined += (joined.empty() ? "" : " ") + escape(trimLeft(trimRight(line)));
      out += wrap(joined);
    }
  }
  return out;
}

std::string preformatted(std::string_view text) {
  std::string out = ".EX\n";
  // Blank lines at the end are dropped, while those at the start and in between are kept.
  auto lines = splitLines(text);
  while (!lines.empty() && trimRight(lines.back()).empty()) lines.pop_back();
  for (std::string_view line : lines) out += keptLine(line);
  return out + ".EE\n";
}

std::string bold(std::string_view text) { return "\\fB" + escape(text) + "\\fR"; }

std::string italic(std::string_view text) { return "\\fI" + escape(text) + "\\fR"; }

}  // namespace kelvo::man
