#pragma once
// YAML documents as the configuration file and manifests are read: a stream
// of documents, each decoded into a tree of values typed the way a Go YAML
// reader types values it decodes into interface{} (only unquoted true/false
// words are booleans, quoted text is always text, integers and floats by the
// YAML 1.2 core schema), except that dates and times stay text. The stream
// hands out one document at a time, so a caller may act on a document before
// the next one is read.
//
// The scanner and parser are libyaml's, the C library the Go YAML reader was
// ported from: the same acceptance and the same problem texts, and no
// regular expressions. Its events are pulled one at a time, so it holds no
// more than a line's worth of look-ahead and one frame per open collection.
//
// Any input may be hostile, so every document is bounded: nesting depth
// (refused at the first collection past the limit, before anything deeper is
// read), the number of values, and what aliases may expand to (an alias bomb
// is refused, not expanded); invalid UTF-8 and control characters are refused
// before the parser sees them. The tree of a document costs a bounded number
// of bytes per value, and the number of values is bounded, so memory is
// bounded whatever the shape of the input (docs/reliability.md).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvo {

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

// One decoded value. An alias shares the node it names, so a document takes
// memory in proportion to its text however often its aliases repeat it.
struct YamlNode {
  enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Seq, Map };

  Kind kind = Kind::Null;
  // A map whose keys are all text: what a Go reader makes a map[string]...
  bool stringKeys = true;
  // A scalar written plain (unquoted, no block style) and without a tag: the
  // only kind of scalar whose text decides its type.
  bool plain = false;
  int line = 0;       // 1-based line where the value starts
  std::string text;   // a scalar's source text (what a string field receives)
  // An explicit tag in its short form ("!!int", "!local"); empty when none.
  std::string tag;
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
  // The YAML short tag of the value in decoding errors as a Go reader names
  // it: "!!str", "!!int", "!!timestamp", "!!map", an explicit tag as given.
  std::string shortTag() const;
};

// Bounds on one document. The defaults are far beyond any real manifest or
// configuration.
struct YamlLimits {
  int maxDepth = 200;                     // nested sequences and mappings
  std::size_t maxNodes = 1'000'000;       // values, aliases and merged entries
  uint64_t maxAliasExpansion = 10'000'000;  // expanded size beyond the document's own
  // Whether a key repeated in one mapping is an error ("mapping key "a"
  // already defined at line 1"); otherwise both entries are kept, in order.
  bool uniqueKeys = true;
};

// Reads the documents of one input, in order. The input must outlive the
// stream. `source` names the input (a file) in the refusal of excessive
// nesting; empty when the caller names it itself.
class YamlDocumentStream {
 public:
  explicit YamlDocumentStream(std::string_view input, YamlLimits limits = {}, std::string source = {});
  ~YamlDocumentStream();
  YamlDocumentStream(const YamlDocumentStream&) = delete;
  YamlDocumentStream& operator=(const YamlDocumentStream&) = delete;

  // The next document's root value (a Null node for an empty document), or
  // nullopt at the end of the input. A syntax, encoding or size fault is an
  // error reading "yaml: line N: ..."; the stream ends with it. The documents
  // before a fault are all returned first.
  Result<std::optional<YamlNodePtr>> next();

  // The encoding fault anywhere in the input ("yaml: line N: invalid
  // UTF-8"), for a reader that refuses the whole input for it rather than
  // read the documents before it.
  const std::optional<Error>& encodingFault() const;

 private:
  struct Impl;  // the parser, kept out of this header
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
