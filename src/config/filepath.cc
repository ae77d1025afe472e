/*
 * Paths are handled purely as text: cleanPath reduces them element by element, and joinPath and
 * dirName pass it what they assemble or cut.
 */
#include "config/filepath.h"

#include <vector>

namespace kelvo::config {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    auto elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the name before it but never another "..", so "a/../../b" becomes "../b";
      // at the root it is dropped, so "/../a" becomes "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  std::string joined;
  for (auto part : {a, b, c, d}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // With every part empty the result stays empty, where cleanPath would give ".".
  return joined.empty() ? "" : cleanPath(joined);
}

std::string dirName(std::string_view p) {
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" gives "/"; without it the empty rest would clean to ".".
  return cleanPath(p.substr(0, slash + 1));
}

}  // namespace kelvo::config
