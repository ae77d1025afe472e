/*
 * Turns YAML text into typed value trees, one document per call of next(). The yaml-cpp parser
 * sends events to DocumentBuilder, which keeps a stack of open collections, types scalars as they
 * arrive, and settles merge keys and repeated keys when a mapping closes. A broken rule throws
 * BuildFault out of the parser, and next() turns it into an error value. Finished nodes are shared
 * by pointer, so an alias costs a reference, while size counters track what full expansion would
 * hold. formatGoValue prints a finished tree.
 */
#include "cmd/manifest_yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <spanstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/strconv.h"
#include "core/quote.h"
#include "core/yaml_encoding.h"
#include "core/yaml_scalar.h"

namespace kelvo::cmd {
namespace {

using Kind = YamlNode::Kind;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Aliases of aliases multiply sizes quickly; a sum that wrapped round would look small and pass
// the expansion limit, so it sticks at the maximum instead.
uint64_t addSaturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Where the document holding `offset` begins: after the last document marker
// ("---" starts a document, "..." ends one) at the start of a line before it.
// Everything before that point is whole documents, which are still applied.
std::size_t documentStart(std::string_view s, std::size_t offset) {
  // The three characters must be followed by white space or the end of the text, so "----" and
  // "---x" are no markers.
  auto marker = [&](std::size_t line, std::string_view m) {
    if (s.substr(line, 3) != m) return false;
    return line + 3 == s.size() || std::string_view(" \t\r\n").find(s[line + 3]) != std::string_view::npos;
  };
  // For "a: 1\n---\nb: ?" with the fault at the "?", the line at 5 is a marker and the result is
  // 5: the first document is kept whole and the second is cut off with its "---".
  std::size_t start = 0;
  for (std::size_t line = 0; line <= offset && line < s.size();) {
    const std::size_t eol = s.find('\n', line);
    const std::size_t next = eol == std::string_view::npos ? s.size() : eol + 1;
    if (marker(line, "---")) {
      start = line;
    } else if (marker(line, "...") && next <= offset) {
      // A fault on the "..." line itself still belongs to the document being ended, so only a
      // marker line that lies wholly before the fault moves the start.
      start = next;
    }
    line = next;
  }
  return start;
}

// ---- Typing of scalars.

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

// strconv.ParseUint(s, 0, 64) for text the resolver already took for an
// integer that does not fit int64.
uint64_t parseUnsigned(std::string_view s) {
  // from_chars knows no base prefix, so it is read and removed here: "0xFFFFFFFFFFFFFFFF" selects
  // base 16 and gives 18446744073709551615. The outcome of from_chars is not examined, so the text
  // must already be known as an unsigned integer that fits 64 bits.
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    // Setting this bit folds "X", "O" and "B" to lower case.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, base);
  return v;
}

double parseYamlFloat(std::string_view s) {
  if (s.ends_with("nan") || s.ends_with("NaN") || s.ends_with("NAN")) return std::numeric_limits<double>::quiet_NaN();
  if (s.ends_with(".inf") || s.ends_with(".Inf") || s.ends_with(".INF"))
    return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return cli::parseFloat(withoutUnderscores(s)).value_or(0);
}

// Types a plain scalar as the Go reader resolves it; dates stay text.
void resolvePlain(YamlNode& n) {
  // The kind decides which value field counts; `text` keeps the original spelling, which key
  // comparison and messages use later.
  const std::string tag = resolvePlainTag(n.text);
  if (tag == "!!null") {
    n.kind = Kind::Null;
  } else if (tag == "!!bool") {
    n.kind = Kind::Bool;
    // One letter is enough only while resolvePlainTag gives !!bool to no words but spellings of
    // true and false.
    n.boolean = n.text[0] == 't' || n.text[0] == 'T';
  } else if (tag == "!!int") {
    const std::string plain = withoutUnderscores(n.text);
    // Signed is tried first: 9223372036854775807 becomes Int, and 9223372036854775808 becomes
    // Uint.
    if (auto i = cli::parseInt(plain, 64)) {
      n.kind = Kind::Int;
      n.integer = *i;
    } else {
      n.kind = Kind::Uint;
      n.uinteger = parseUnsigned(plain);
    }
  } else if (tag == "!!float") {
    n.kind = Kind::Float;
    n.number = parseYamlFloat(n.text);
  } else {
    n.kind = Kind::String;
  }
}

// Thrown out of the parser's callbacks to end the document with an error.
struct BuildFault {
  Error error;
};

// `line` counts from one, while yaml-cpp marks count from zero; hence the `+ 1` where callers
// start from a mark.
[[noreturn]] void fault(int line, std::string_view problem) {
  throw BuildFault{Error::format("yaml: line {}: {}", line, problem)};
}

// Builds one document's value tree from the parser's events, enforcing the
// limits as it goes.
class DocumentBuilder final : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(const YamlLimits& limits) : limits_(limits) {}

  // Gives the root away; without one a default node is returned, so the pointer is never null.
  YamlNodePtr take() { return root_ ? std::move(root_) : std::make_shared<YamlNode>(); }
  // Where the last document began.
  const YAML::Mark& documentMark() const { return documentMark_; }

  // Anchors and limits apply to one document, so both start afresh. mergeKeys_ holds bare
  // addresses, and an entry left from the old tree could match a new node.
  void OnDocumentStart(const YAML::Mark& mark) override {
    documentMark_ = mark;
    stack_.clear();
    anchors_.clear();
    anchorNames_.clear();
    mergeKeys_.clear();
    root_.reset();
    nodes_ = 0;
    ownSize_ = 0;
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto n = make(mark, 1);
    add(n, anchor);
  }

  // An alias counts as one value of size 1, however large its target; add() then charges the
  // target's full size to the parent. It passes anchor 0 because the target is registered already.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    count(mark.line + 1, 1);
    ownSize_ = addSaturating(ownSize_, 1);
    // A collection's slot is empty from open() to close(), so in "&a [*a]" the alias finds nothing
    // and is refused as a cycle.
    if (anchor >= anchors_.size() || !anchors_[anchor]) {
      const std::string name = anchor < anchorNames_.size() ? anchorNames_[anchor] : "";
      fault(mark.line + 1, fmt::format("anchor '{}' value contains itself", name));
    }
    add(anchors_[anchor], 0);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // The size grows with the text, so repeating a long string through aliases weighs more than
    // repeating a short one: "abc" counts 4.
    auto n = make(mark, 1 + value.size());
    n->text = value;
    scalar(*n, tag);
    add(n, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, Kind::Seq, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, Kind::Map, anchor);
  }
  void OnMapEnd() override { close(); }

  // The name arrives before the event of its node, so it waits here until nameAnchor files it
  // under the node's id.
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingAnchorName_ = name; }

 private:
  // A collection still being read, with the anchor id that close() will fill, or 0.
  struct Frame {
    std::shared_ptr<YamlNode> node;
    YAML::anchor_t anchor;
  };

  void count(int line, std::size_t n) {
    nodes_ += n;
    if (nodes_ > limits_.maxNodes)
      fault(line, fmt::format("document is too large: more than {} values", limits_.maxNodes));
  }

  std::shared_ptr<YamlNode> make(const YAML::Mark& mark, uint64_t size) {
    count(mark.line + 1, 1);
    ownSize_ = addSaturating(ownSize_, size);
    auto n = std::make_shared<YamlNode>();
    n->line = mark.line + 1;
    n->expandedSize = size;
    return n;
  }

  void nameAnchor(YAML::anchor_t anchor) {
    // Id 0 means the node has no anchor.
    if (anchor == 0) return;
    if (anchor >= anchors_.size()) {
      anchors_.resize(anchor + 1);
      anchorNames_.resize(anchor + 1);
    }
    anchors_[anchor].reset();  // in progress: an alias to it now would be a cycle
    anchorNames_[anchor] = std::move(pendingAnchorName_);
    pendingAnchorName_.clear();
  }

  void scalar(YamlNode& n, const std::string& tag) {
    // yaml-cpp reports "?" for a plain scalar without a tag. Only such a "<<" is a merge key by
    // itself; a quoted one is ordinary text.
    if (tag == "?") {
      resolvePlain(n);
      if (n.text == "<<") mergeKeys_.insert(&n);
      return;
    }
    n.kind = Kind::String;  // quoted ("!"), local and unknown tags: text
    if (!tag.starts_with(kCoreTagPrefix)) return;
    const std::string_view want = std::string_view(tag).substr(kCoreTagPrefix.size());
    if (want == "merge") {
      mergeKeys_.insert(&n);
    } else if (want == "null") {
      n.kind = Kind::Null;
    } else if (want == "bool" || want == "int" || want == "float" || want == "timestamp") {
      // An explicit tag types the text as if it were plain, so !!int "12" becomes the integer 12.
      // !!float also accepts an integer, while !!int abc is an error. A timestamp that matches
      // stays text.
      YamlNode plain;
      plain.text = n.text;
      resolvePlain(plain);
      const std::string got = resolvePlainTag(n.text);
      if (got == "!!" + std::string(want)) {
        n.kind = plain.kind;
        n.boolean = plain.boolean;
        n.integer = plain.integer;
        n.uinteger = plain.uinteger;
        n.number = plain.number;
      } else if (want == "float" && got == "!!int") {
        n.kind = Kind::Float;
        n.number = plain.kind == Kind::Int ? static_cast<double>(plain.integer) : static_cast<double>(plain.uinteger);
      } else {
        fault(n.line, fmt::format("cannot decode {} `{}` as a !!{}", got, n.text, want));
      }
    }
  }

  void open(const YAML::Mark& mark, Kind kind, YAML::anchor_t anchor) {
    // Checked before the push: with a limit of 2, two nested collections pass and the third fails.
    if (static_cast<int>(stack_.size()) >= limits_.maxDepth)
      fault(mark.line + 1, fmt::format("exceeded max depth of {}", limits_.maxDepth));
    auto n = make(mark, 1);
    n->kind = kind;
    nameAnchor(anchor);
    stack_.push_back({std::move(n), anchor});
  }

  // The mapping is resolved before it is handed on, so its parent and later aliases see only the
  // merged form.
  void close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.node->kind == Kind::Map) resolveMap(*f.node);
    // Compares the expanded size with what was written so far. For a list of "&a [x, y]", "*a",
    // "*a" the inner list is 5, so the outer one expands to 1 + 5 + 5 + 5 = 16; written are 1 + 5
    // + 1 + 1 = 8, and the growth is 8. The min keeps the unsigned subtraction from wrapping when
    // the written total is larger, as it can be for an inner node.
    if (f.node->expandedSize - std::min(f.node->expandedSize, ownSize_) > limits_.maxAliasExpansion)
      fault(f.node->line, "document contains excessive aliasing");
    add(std::move(f.node), f.anchor);
  }

  void add(YamlNodePtr n, YAML::anchor_t anchor) {
    if (anchor != 0) {
      // open() already did this for collections; repeating it would replace the stored name with
      // an empty one.
      if (n->isScalar()) nameAnchor(anchor);
      anchors_[anchor] = n;
    }
    if (stack_.empty()) {
      root_ = std::move(n);
      return;
    }
    // A mapping's items are flat: keys at even positions, each followed by its value.
    YamlNode& parent = *stack_.back().node;
    parent.expandedSize = addSaturating(parent.expandedSize, n->expandedSize);
    parent.items.push_back(std::move(n));
  }

  // Applies merge keys (explicit keys win, then the merged mappings in the
  // order given), refuses repeated keys and collections as keys, and notes
  // whether every key is text.
  void resolveMap(YamlNode& m) {
    std::vector<YamlNodePtr> given = std::move(m.items);
    m.items.clear();
    std::unordered_map<std::string, int> seen;
    std::vector<YamlNodePtr> merges;
    for (std::size_t i = 0; i + 1 < given.size(); i += 2) {
      const YamlNodePtr& k = given[i];
      if (mergeKeys_.contains(k.get())) {
        // Dropped from the tree here, so its address may be reused.
        mergeKeys_.erase(k.get());
        merges.push_back(given[i + 1]);
        continue;
      }
      if (!k->isScalar()) fault(k->line, "invalid map key: a mapping key must be a scalar");
      // Keys are compared by their text and not by type, so 1 and "1" count as the same key.
      if (auto [it, fresh] = seen.emplace(k->text, k->line); !fresh)
        fault(k->line, fmt::format("mapping key {} already defined at line {}", goQuote(k->text), it->second));
      m.items.push_back(k);
      m.items.push_back(given[i + 1]);
    }
    // Runs after all explicit keys are in `seen`, so the place of "<<" does not matter: {<<: {a:
    // 1, b: 2}, a: 3} gives a: 3, b: 2. Sources were resolved when they closed, so their own
    // merges are already flat.
    for (const YamlNodePtr& merge : merges) {
      std::vector<const YamlNode*> sources;
      if (merge->kind == Kind::Map) {
        sources.push_back(merge.get());
      } else if (merge->kind == Kind::Seq &&
                 std::all_of(merge->items.begin(), merge->items.end(),
                             [](const YamlNodePtr& s) { return s->kind == Kind::Map; })) {
        for (const YamlNodePtr& s : merge->items) sources.push_back(s.get());
      } else {
        fault(merge->line, "map merge requires map or sequence of maps as the value");
      }
      for (const YamlNode* src : sources) {
        for (std::size_t i = 0; i + 1 < src->items.size(); i += 2) {
          if (!seen.emplace(src->items[i]->text, src->items[i]->line).second) continue;
          // The nodes are shared, but the entries are new, so they count against the value limit;
          // otherwise repeated merges could grow a document unchecked.
          count(merge->line, 2);
          m.items.push_back(src->items[i]);
          m.items.push_back(src->items[i + 1]);
        }
      }
    }
    m.stringKeys = true;
    for (std::size_t i = 0; i < m.items.size(); i += 2)
      if (m.items[i]->kind != Kind::String) m.stringKeys = false;
  }

  // Held by reference, so the limits must outlive the builder.
  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::vector<YamlNodePtr> anchors_;  // by anchor id; empty while its value is read
  std::vector<std::string> anchorNames_;
  std::string pendingAnchorName_;
  // Nodes recognised as merge keys, by address, until resolveMap consumes them.
  std::unordered_set<const YamlNode*> mergeKeys_;
  YamlNodePtr root_;
  YAML::Mark documentMark_ = YAML::Mark::null_mark();
  std::size_t nodes_ = 0;
  // Total size of what the document wrote out, each alias counting 1.
  uint64_t ownSize_ = 0;
};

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
      // Signs are settled before the casts below: as uint64_t, -1 would become the largest value
      // and sort last.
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
      // Sorts the positions of the keys rather than the items, so each value stays with its key
      // and the tree is left unchanged.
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

std::string_view YamlNode::shortTag() const {
  switch (kind) {
    case Kind::Null: return "!!null";
    case Kind::Bool: return "!!bool";
    case Kind::Int: case Kind::Uint: return "!!int";
    case Kind::Float: return "!!float";
    case Kind::String: return "!!str";
    case Kind::Seq: return "!!seq";
    case Kind::Map: return "!!map";
  }
  return "!!str";
}

// The order of the members matters: the builder refers to `limits`, and the parser reads from
// `in`. The stream is a view of the input and copies nothing, so the caller must keep the text
// alive while documents are read.
struct YamlDocumentStream::Impl {
  Impl(std::string_view input, YamlLimits l)
      : limits(l), builder(limits), in(std::span<const char>(input.data(), parseable(input))), parser(in) {}

  // The part of the input handed to the parser: all of it, or the whole
  // documents before an encoding fault, which is then reported after them.
  std::size_t parseable(std::string_view input) {
    auto f = findYamlEncodingFault(input);
    if (!f) return input.size();
    encodingError = Error::format("yaml: line {}: {}", f->line, f->problem);
    return documentStart(input, f->offset);
  }

  YamlLimits limits;
  // Must be declared before `in`: parseable() sets it while `in` is being initialised, and a later
  // member would be reset to empty afterwards.
  std::optional<Error> encodingError;
  DocumentBuilder builder;
  std::ispanstream in;
  YAML::Parser parser;
  bool done = false;
};

YamlDocumentStream::YamlDocumentStream(std::string_view input, YamlLimits limits)
    : impl_(std::make_unique<Impl>(input, limits)) {}

YamlDocumentStream::~YamlDocumentStream() = default;

// Each end, good or bad, sets `done`, so an error is reported once and later calls return no
// document.
Result<std::optional<YamlNodePtr>> YamlDocumentStream::next() {
  Impl& s = *impl_;
  if (s.done) return std::nullopt;
  try {
    // A copy, because the next document overwrites the builder's mark; it is null before the first
    // one.
    const YAML::Mark before = s.builder.documentMark();
    if (s.parser.HandleNextDocument(s.builder)) {
      // yaml-cpp leaves a token it cannot start a node with (a lone "," or
      // "]") unread and reports an empty document there, again at every
      // call: a second document from the same place is that token.
      const YAML::Mark& at = s.builder.documentMark();
      if (!before.is_null() && at.pos == before.pos) {
        s.done = true;
        return fail(Error::format("yaml: line {}: did not find expected node content", at.line + 1));
      }
      return std::optional<YamlNodePtr>(s.builder.take());
    }
    s.done = true;
    // Reported only once the documents before the fault have been handed out; if one of those
    // fails to parse, that error comes first and this one is not reached.
    if (s.encodingError) return fail(*s.encodingError);
    return std::nullopt;
  } catch (const BuildFault& f) {
    s.done = true;
    return fail(f.error);
  } catch (const YAML::Exception& e) {
    s.done = true;
    if (e.mark.is_null()) return fail("yaml: " + e.msg);
    return fail(Error::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  }
}

// For example, {b: 1, a: [x, null]} gives "map[a:[x <nil>] b:1]".
std::string formatGoValue(const YamlNode& v) {
  std::string out;
  formatInto(out, v);
  return out;
}

}  // namespace kelvo::cmd
