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
// before the parser sees them. A document is laid out flat (one block of
// compact nodes, one list of children, one arena of text), so it costs a
// fixed number of bytes per value plus its text, and the number of values is
// bounded: memory is a small multiple of the input whatever its shape
// (docs/reliability.md).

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
struct YamlTree;
// A node of a document. It keeps the whole document alive: an alias shares
// the node it names, and a node taken from a document outlives the stream.
using YamlNodePtr = std::shared_ptr<const YamlNode>;

// The items of a sequence, or the keys and values of a mapping: a range of
// the document's flat list of children.
class YamlItems {
 public:
  class const_iterator {
   public:
    using value_type = YamlNodePtr;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const YamlItems* items, std::size_t i) : items_(items), i_(i) {}
    YamlNodePtr operator*() const { return (*items_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const YamlItems* items_ = nullptr;
    std::size_t i_ = 0;
  };

  YamlItems() = default;
  YamlItems(const YamlTree* tree, uint32_t first, uint32_t count) : tree_(tree), first_(first), count_(count) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  YamlNodePtr operator[](std::size_t i) const;
  // The node itself, without taking a share of the document.
  const YamlNode& at(std::size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }
  // The document the range belongs to (null for a node made on its own), and
  // where the range starts in the document's list of children.
  const YamlTree* tree() const { return tree_; }
  uint32_t first() const { return first_; }

 private:
  const YamlTree* tree_ = nullptr;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
};

// One decoded value. A document's nodes live in one block of its own, 48
// bytes each, with their text in one arena: memory in proportion to the
// values, not a heap object, a string and a vector per value. A node's text
// and items point into its document, so hold a YamlNodePtr (which keeps the
// document) rather than a copy of the node.
struct YamlNode {
  enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Seq, Map };

  Kind kind = Kind::Null;
  // A map whose keys are all text: what a Go reader makes a map[string]...
  bool stringKeys = true;
  // A scalar written plain (unquoted, no block style) and without a tag: the
  // only kind of scalar whose text decides its type.
  bool plain = false;
  bool boolean = false;
  int line = 0;             // 1-based line where the value starts
  std::string_view text;    // a scalar's source text (what a string field receives)
  // The number of an Int, Uint or Float: only the member its kind names holds
  // a value.
  union {
    int64_t integer = 0;
    uint64_t uinteger;
    double number;
  };
  // Seq: the items. Map: keys and values alternating (key, value, key, ...),
  // merge keys ("<<") already resolved.
  YamlItems items;

  bool isScalar() const { return kind != Kind::Seq && kind != Kind::Map; }
  // The YAML short tag of the value in decoding errors as a Go reader names
  // it: "!!str", "!!int", "!!timestamp", "!!map", an explicit tag as given
  // ("!!int", "!local").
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
