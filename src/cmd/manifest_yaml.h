#pragma once
// The YAML side of manifests: a stream of documents read one at a time, each
// decoded into a tree of values typed the way a Go YAML reader types values it
// decodes into interface{} (only unquoted true/false words are booleans,
// quoted text is always text, integers and floats by the YAML 1.2 core
// schema), except that dates and times stay text. `apply` acts on a document
// before it reads the next, so a fault in a later document leaves the earlier
// ones applied.
//
// A manifest may be anything a user points the command at, so every document
// is bounded: nesting depth, the number of values, and the text that aliases
// may expand to (an alias bomb is refused, not expanded); invalid UTF-8 and
// control characters are refused before the parser sees them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvo::cmd {

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

// One decoded value. An alias shares the node it names, so a document takes
// memory in proportion to its text however often its aliases repeat it.
struct YamlNode {
  enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Seq, Map };

  Kind kind = Kind::Null;
  // A map whose keys are all text: what a Go reader makes a map[string]...
  bool stringKeys = true;
  int line = 0;       // 1-based line where the value starts
  std::string text;   // a scalar's source text (what a string field receives)
  bool boolean = false;
  int64_t integer = 0;
  uint64_t uinteger = 0;
  double number = 0;
  // Seq: the items. Map: keys and values alternating (key, value, key, ...),
  // merge keys ("<<") already resolved.
  std::vector<YamlNodePtr> items;
  // The size of the value with every alias expanded, in values plus bytes of
  // scalar text (saturating): what rendering it as text may cost.
  uint64_t expandedSize = 1;

  bool isScalar() const { return kind != Kind::Seq && kind != Kind::Map; }
  // The YAML short tag of the value in decoding errors: "!!str", "!!map", ...
  std::string_view shortTag() const;
};

// Bounds on one document. The defaults are far beyond any real manifest.
struct YamlLimits {
  int maxDepth = 200;                     // nested sequences and mappings
  std::size_t maxNodes = 1'000'000;       // values, aliases and merged entries
  uint64_t maxAliasExpansion = 10'000'000;  // expanded size beyond the document's own
};

// Reads the documents of one input, in order. The input must outlive the
// stream.
class YamlDocumentStream {
 public:
  explicit YamlDocumentStream(std::string_view input, YamlLimits limits = {});
  ~YamlDocumentStream();
  YamlDocumentStream(const YamlDocumentStream&) = delete;
  YamlDocumentStream& operator=(const YamlDocumentStream&) = delete;

  // The next document's root value (a Null node for an empty document), or
  // nullopt at the end of the input. A syntax, encoding or size fault is an
  // error reading "yaml: line N: ..."; the stream ends with it. The documents
  // before a fault are all returned first.
  Result<std::optional<YamlNodePtr>> next();

 private:
  struct Impl;  // the parser, kept out of this header
  std::unique_ptr<Impl> impl_;
};

// fmt's "%v" of the value a Go reader decodes into interface{}: text as is,
// true/false, decimal integers, floats in the shortest form that reads back
// (exponent form below 1e-4 and from 1e+06), "<nil>", "[a b]" for lists and
// "map[k:v]" with keys in ascending order for mappings.
std::string formatGoValue(const YamlNode& v);

}  // namespace kelvo::cmd
