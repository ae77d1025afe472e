/*
 * Renders a value tree as text by recursion. `formatInto` appends to one shared string and calls
 * itself for list items and for the keys and values of mappings, whose pairs are first put in
 * `keyLess` order instead of document order. The tree itself is not changed.
 */
#include "manifest/manifest_yaml.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/strconv.h"

namespace kelvo::manifest {
namespace {

using Kind = YamlNode::Kind;

// ---- "%v".

void formatInto(std::string& out, const YamlNode& v);

// The order Go's fmt prints map keys in: by kind, then by value.
bool keyLess(const YamlNode& a, const YamlNode& b) {
  auto rank = [](const YamlNode& n) {
    switch (n.kind) {
      case Kind::Bool: return 0;
      case Kind::Int: case Kind::Uint: return 1;
      case Kind::Float: return 2;
      case Kind::String: return 3;
      default: return 4;
    }
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  switch (a.kind) {
    case Kind::Bool: return a.boolean < b.boolean;
    case Kind::Int:
    case Kind::Uint: {
      // Signed and unsigned keys can meet here, and neither type holds both ranges. Negatives
      // therefore go first, compared as signed, and the rest compare as unsigned; casting -1 to
      // uint64_t would put it after 2^63.
      const bool aNeg = a.kind == Kind::Int && a.integer < 0, bNeg = b.kind == Kind::Int && b.integer < 0;
      if (aNeg != bNeg) return aNeg;
      if (aNeg) return a.integer < b.integer;
      const uint64_t av = a.kind == Kind::Int ? static_cast<uint64_t>(a.integer) : a.uinteger;
      const uint64_t bv = b.kind == Kind::Int ? static_cast<uint64_t>(b.integer) : b.uinteger;
      return av < bv;
    }
    case Kind::Float: return a.number < b.number;
    default: return a.text < b.text;
  }
}

void formatInto(std::string& out, const YamlNode& v) {
  switch (v.kind) {
    case Kind::Null: out += "<nil>"; return;
    case Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Kind::Int: out += std::to_string(v.integer); return;
    case Kind::Uint: out += std::to_string(v.uinteger); return;
    case Kind::Float: out += cli::formatFloat(v.number); return;
    case Kind::String: out += v.text; return;
    case Kind::Seq: {
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ' ';
        formatInto(out, *v.items[i]);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      // Sorts key positions, not nodes, so each value is still found one past its key. For {b: 1,
      // a: 2} the order 0, 2 becomes 2, 0 and prints as map[a:2 b:1].
      std::vector<std::size_t> order;
      for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) order.push_back(i);
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return keyLess(*v.items[a], *v.items[b]); });
      out += "map[";
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) out += ' ';
        formatInto(out, *v.items[order[i]]);
        out += ':';
        formatInto(out, *v.items[order[i] + 1]);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string formatGoValue(const YamlNode& v) {
  std::string out;
  formatInto(out, v);
  return out;
}

}  // namespace kelvo::manifest
