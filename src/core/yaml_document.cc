#include "core/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/parse_int.h"
#include "core/quote.h"
#include "core/yaml_encoding.h"
#include "core/yaml_scalar.h"

namespace kelvo {
namespace {

using Kind = YamlNode::Kind;

// The memory bound of docs/reliability.md counts 48 bytes a node.
static_assert(sizeof(YamlNode) <= 48);

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

uint64_t addSaturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Where the document holding `offset` begins: after the last document marker
// ("---" starts a document, "..." ends one) at the start of a line before it.
// Everything before that point is whole documents, which are still returned.
std::size_t documentStart(std::string_view s, std::size_t offset) {
  auto marker = [&](std::size_t line, std::string_view m) {
    if (s.substr(line, 3) != m) return false;
    return line + 3 == s.size() || std::string_view(" \t\r\n").find(s[line + 3]) != std::string_view::npos;
  };
  std::size_t start = 0;
  for (std::size_t line = 0; line <= offset && line < s.size();) {
    const std::size_t eol = s.find('\n', line);
    const std::size_t next = eol == std::string_view::npos ? s.size() : eol + 1;
    if (marker(line, "---")) {
      start = line;
    } else if (marker(line, "...") && next <= offset) {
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

// strconv.ParseInt(s, 0, 64), else ParseUint, for text the resolver already
// took for an integer that fits one of them.
void parseInteger(std::string_view s, YamlNode& n) {
  if (auto v = parseIntBase0(s, 64)) {
    n.kind = Kind::Int;
    n.integer = *v;
    return;
  }
  n.kind = Kind::Uint;
  n.uinteger = parseUintBase0(s, 64).value_or(0);
}

double parseFloat(std::string_view s) {
  if (s.ends_with("nan") || s.ends_with("NaN") || s.ends_with("NAN")) return std::numeric_limits<double>::quiet_NaN();
  if (s.ends_with(".inf") || s.ends_with(".Inf") || s.ends_with(".INF"))
    return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  std::string plain = withoutUnderscores(s);
  std::string_view digits = plain;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

// Types a plain scalar as the Go reader resolves it; dates stay text.
void resolvePlain(YamlNode& n) {
  const std::string tag = resolvePlainTag(n.text);
  if (tag == "!!null") {
    n.kind = Kind::Null;
  } else if (tag == "!!bool") {
    n.kind = Kind::Bool;
    n.boolean = n.text[0] == 't' || n.text[0] == 'T';
  } else if (tag == "!!int") {
    parseInteger(withoutUnderscores(n.text), n);
  } else if (tag == "!!float") {
    n.kind = Kind::Float;
    n.number = parseFloat(n.text);
  } else {
    n.kind = Kind::String;
  }
}

Error fault(int line, std::string_view problem) { return Error::format("yaml: line {}: {}", line, problem); }

std::string_view view(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string_view(); }

// ---- The parser underneath.

// One libyaml parser over an input held by the caller, pulled an event at a
// time.
class EventParser {
 public:
  explicit EventParser(std::string_view input) {
    yaml_parser_initialize(&p_);
    // The input has been checked to be UTF-8; no guessing from its first
    // bytes.
    yaml_parser_set_encoding(&p_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  }
  ~EventParser() { yaml_parser_delete(&p_); }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  bool next(yaml_event_t& e) { return yaml_parser_parse(&p_, &e) != 0; }

  // The parser's failure in the Go reader's words: "yaml: line N: <problem>".
  // The line is where the scanner's problem began (the start of the token it
  // could not finish) or where the parser stopped.
  Error error() const {
    if (p_.error == YAML_MEMORY_ERROR) return Error::make("yaml: out of memory");
    const std::string_view problem = p_.problem ? p_.problem : "unknown problem parsing YAML content";
    const yaml_mark_t& at = p_.error == YAML_SCANNER_ERROR && p_.context ? p_.context_mark : p_.problem_mark;
    return fault(static_cast<int>(at.line) + 1, problem);
  }

 private:
  yaml_parser_t p_{};
};

// Frees an event however its handling ends.
struct EventGuard {
  yaml_event_t& e;
  ~EventGuard() { yaml_event_delete(&e); }
};

// The text of a document's scalars, copied once into blocks that never move:
// small blocks first, doubling up to 64 KiB, and a block of its own for a
// long text. Nothing is copied again as the arena grows.
class TextArena {
 public:
  std::string_view copy(const char* data, std::size_t size) {
    if (size == 0) return {};
    char* at = nullptr;
    if (size > kLongText) {
      blocks_.emplace_back(new char[size]);
      at = blocks_.back().get();
    } else {
      if (left_ < size) {
        // Never smaller than the text: the small first blocks may be.
        const std::size_t block = std::max(next_, size);
        blocks_.emplace_back(new char[block]);
        free_ = blocks_.back().get();
        left_ = block;
        next_ = std::min(next_ * 2, kMaxBlock);
      }
      at = free_;
      free_ += size;
      left_ -= size;
    }
    std::memcpy(at, data, size);
    return {at, size};
  }

 private:
  static constexpr std::size_t kMaxBlock = 64 * 1024;
  static constexpr std::size_t kLongText = kMaxBlock / 4;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_ = 256;
};

// Keys seen in one mapping, by text: an open-addressing table of node
// indices, 4 bytes a slot, kept at most half full.
class KeySet {
 public:
  explicit KeySet(const YamlTree& tree, std::size_t expected);
  // The node of an earlier key with the same text, or nullptr after adding
  // this one.
  const YamlNode* insert(uint32_t node);

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  void grow();
  const YamlTree& tree_;
  std::vector<uint32_t> slots_;
  std::size_t used_ = 0;
};

}  // namespace

// A document: its nodes, the children of its collections (node indices, one
// contiguous range per collection) and its text. std::deque keeps each node
// where it was made as the document grows, with no spare capacity to copy.
struct YamlTree : std::enable_shared_from_this<YamlTree> {
  std::deque<YamlNode> nodes;
  std::deque<uint32_t> kids;
  TextArena text;
  // Explicit tags in their short form, for the few nodes that have one.
  std::unordered_map<const YamlNode*, std::string> tags;
};

YamlNodePtr YamlItems::operator[](std::size_t i) const { return YamlNodePtr(tree_->shared_from_this(), &at(i)); }

const YamlNode& YamlItems::at(std::size_t i) const { return tree_->nodes[tree_->kids[first_ + i]]; }

namespace {

KeySet::KeySet(const YamlTree& tree, std::size_t expected) : tree_(tree) {
  std::size_t n = 16;
  while (n < expected * 2) n *= 2;
  slots_.assign(n, kEmpty);
}

const YamlNode* KeySet::insert(uint32_t node) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::string_view text = tree_.nodes[node].text;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == kEmpty) {
      slots_[i] = node;
      ++used_;
      return nullptr;
    }
    if (tree_.nodes[slots_[i]].text == text) return &tree_.nodes[slots_[i]];
  }
}

void KeySet::grow() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.size() * 2, kEmpty);
  used_ = 0;
  for (uint32_t node : old)
    if (node != kEmpty) insert(node);
}

// Builds one document's value tree from the parser's events, enforcing the
// limits as it goes. A collection's children wait on one stack of node
// indices while it is open and move, as one range, to the document's list of
// children when it closes.
class DocumentBuilder {
 public:
  DocumentBuilder(const YamlLimits& limits, const std::string& source) : limits_(limits), source_(source) {}

  void begin() {
    stack_.clear();
    anchors_.clear();
    mergeKeys_.clear();
    pending_.clear();
    recent_[0].reset();
    recent_[1].reset();
    tree_ = std::make_shared<YamlTree>();
    root_.reset();
    nodes_ = 0;
    ownSize_ = 0;
  }

  YamlNodePtr take() {
    YamlNodePtr root = root_ ? YamlNodePtr(tree_, &tree_->nodes[*root_]) : std::make_shared<YamlNode>();
    tree_.reset();
    root_.reset();
    return root;
  }

  Result<void> event(const yaml_event_t& e) {
    const int line = static_cast<int>(e.start_mark.line) + 1;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        const std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
        const bool plainStyle = s.style == YAML_PLAIN_SCALAR_STYLE;
        if (plainStyle && s.tag == nullptr && s.anchor == nullptr) {
          if (std::optional<uint32_t> same = recentPlain(line, text)) {
            TRY_VOID(count(line, 1));
            ownSize_ = addSaturating(ownSize_, 1 + s.length);
            return add(*same, 1 + s.length, {});
          }
        }
        TRY(uint32_t n, make(line, 1 + s.length));
        YamlNode& node = tree_->nodes[n];
        node.text = tree_->text.copy(text.data(), text.size());
        TRY_VOID(scalar(n, view(s.tag), plainStyle));
        if (plainStyle && s.tag == nullptr && text != "<<") {
          recent_[1] = recent_[0];
          recent_[0] = n;
        }
        return add(n, 1 + s.length, view(s.anchor));
      }
      case YAML_ALIAS_EVENT: return alias(line, view(e.data.alias.anchor));
      case YAML_SEQUENCE_START_EVENT:
        return open(line, Kind::Seq, view(e.data.sequence_start.tag), view(e.data.sequence_start.anchor));
      case YAML_MAPPING_START_EVENT:
        return open(line, Kind::Map, view(e.data.mapping_start.tag), view(e.data.mapping_start.anchor));
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
      default: return {};
    }
  }

 private:
  // An open collection: its node, the size of its value with every alias
  // expanded (in values plus bytes of scalar text, saturating: what
  // rendering it as text may cost), and where its children begin on the
  // pending stack.
  struct Frame {
    uint32_t node;
    uint64_t expandedSize;
    std::size_t firstPending;
    std::string anchor;
  };
  // A named value; `ready` is false while it is still being read.
  struct Anchor {
    uint32_t node = 0;
    uint64_t expandedSize = 0;
    bool ready = false;
  };

  YamlNode& node(uint32_t i) { return tree_->nodes[i]; }

  // A plain scalar just like one of the last two made on the same line (the
  // same text, so the same value): shared instead of made again, as an alias
  // would share it. `[a,a,a]`, the null values of `{a, b, c}` and the null
  // pairs of `[:, :]` then cost 4 bytes a value, not a node: what a value of
  // one or two bytes of input may cost stays a small multiple of those bytes.
  std::optional<uint32_t> recentPlain(int line, std::string_view text) {
    for (std::optional<uint32_t>& r : recent_) {
      if (!r || node(*r).line != line || node(*r).text != text) continue;
      std::swap(r, recent_[0]);  // the most recent use first
      return recent_[0];
    }
    return std::nullopt;
  }

  Result<void> count(int line, std::size_t n) {
    nodes_ += n;
    if (nodes_ > limits_.maxNodes)
      return fail(fault(line, fmt::format("document is too large: more than {} values", limits_.maxNodes)));
    return {};
  }

  Result<uint32_t> make(int line, uint64_t size) {
    TRY_VOID(count(line, 1));
    // Node indices are 32 bits: far beyond any limit a reader sets.
    if (tree_->nodes.size() >= std::numeric_limits<uint32_t>::max() / 2)
      return fail(fault(line, fmt::format("document is too large: more than {} values", tree_->nodes.size())));
    ownSize_ = addSaturating(ownSize_, size);
    YamlNode& n = tree_->nodes.emplace_back();
    n.line = line;
    n.items = YamlItems(tree_.get(), 0, 0);  // a scalar's tag is found through its document
    return static_cast<uint32_t>(tree_->nodes.size() - 1);
  }

  static std::string shortTag(std::string_view tag) {
    if (tag.starts_with(kCoreTagPrefix)) return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
    return std::string(tag);
  }

  Result<void> scalar(uint32_t i, std::string_view tag, bool plainStyle) {
    YamlNode& n = node(i);
    if (tag.empty() && plainStyle) {
      n.plain = true;
      resolvePlain(n);
      if (n.text == "<<") mergeKeys_.insert(i);
      return {};
    }
    n.kind = Kind::String;  // quoted, block, non-specific ("!"), local and unknown tags: text
    if (tag.empty() || tag == "!") return {};
    const std::string& short_ = tree_->tags[&n] = shortTag(tag);
    if (!tag.starts_with(kCoreTagPrefix)) return {};
    const std::string_view want = tag.substr(kCoreTagPrefix.size());
    if (want == "merge") {
      mergeKeys_.insert(i);
    } else if (want == "null") {
      n.kind = Kind::Null;
    } else if (want == "bool" || want == "int" || want == "float" || want == "timestamp") {
      YamlNode plain;
      plain.text = n.text;
      resolvePlain(plain);
      const std::string got = resolvePlainTag(n.text);
      if (got == short_) {
        n.kind = plain.kind;
        n.boolean = plain.boolean;
        if (plain.kind == Kind::Int) n.integer = plain.integer;
        if (plain.kind == Kind::Uint) n.uinteger = plain.uinteger;
        if (plain.kind == Kind::Float) n.number = plain.number;
      } else if (want == "float" && got == "!!int") {
        n.kind = Kind::Float;
        n.number = plain.kind == Kind::Int ? static_cast<double>(plain.integer) : static_cast<double>(plain.uinteger);
      } else {
        return fail(fault(n.line, fmt::format("cannot decode {} `{}` as a {}", got, n.text, short_)));
      }
    }
    return {};
  }

  Result<void> alias(int line, std::string_view name) {
    TRY_VOID(count(line, 1));
    ownSize_ = addSaturating(ownSize_, 1);
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) return fail(fault(line, fmt::format("unknown anchor '{}' referenced", name)));
    if (!it->second.ready) return fail(fault(line, fmt::format("anchor '{}' value contains itself", name)));
    return add(it->second.node, it->second.expandedSize, {});
  }

  Result<void> open(int line, Kind kind, std::string_view tag, std::string_view anchor) {
    // Refused at the first collection past the limit: nothing deeper is read.
    if (static_cast<int>(stack_.size()) >= limits_.maxDepth) {
      Error e = fault(line, fmt::format("exceeded max depth of {}", limits_.maxDepth));
      return fail(source_.empty() ? e : Error::wrap(source_, e));
    }
    TRY(uint32_t n, make(line, 1));
    node(n).kind = kind;
    if (!tag.empty() && tag != "!") tree_->tags[&node(n)] = shortTag(tag);
    std::string name(anchor);
    if (!name.empty()) anchors_[name] = Anchor{};  // in progress: an alias to it now would be a cycle
    stack_.push_back({n, 1, pending_.size(), std::move(name)});
    return {};
  }

  Result<void> close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    YamlNode& n = node(f.node);
    const std::size_t first = tree_->kids.size();
    if (n.kind == Kind::Map) {
      TRY_VOID(resolveMap(n, f.firstPending));
    } else {
      tree_->kids.insert(tree_->kids.end(), pending_.begin() + static_cast<std::ptrdiff_t>(f.firstPending),
                         pending_.end());
    }
    pending_.resize(f.firstPending);
    n.items = YamlItems(tree_.get(), static_cast<uint32_t>(first), static_cast<uint32_t>(tree_->kids.size() - first));
    if (f.expandedSize - std::min(f.expandedSize, ownSize_) > limits_.maxAliasExpansion)
      return fail(fault(n.line, "document contains excessive aliasing"));
    return add(f.node, f.expandedSize, f.anchor);
  }

  Result<void> add(uint32_t n, uint64_t expandedSize, std::string_view anchor) {
    if (!anchor.empty()) anchors_[std::string(anchor)] = Anchor{n, expandedSize, true};
    if (stack_.empty()) {
      root_ = n;
      return {};
    }
    Frame& parent = stack_.back();
    parent.expandedSize = addSaturating(parent.expandedSize, expandedSize);
    pending_.push_back(n);
    return {};
  }

  // Moves a closing mapping's keys and values from the pending stack to the
  // document's children: applies merge keys (explicit keys win, then the
  // merged mappings in the order given), refuses repeated keys (when asked)
  // and collections as keys, and notes whether every key is text.
  Result<void> resolveMap(YamlNode& m, std::size_t firstPending) {
    std::deque<uint32_t>& kids = tree_->kids;
    const std::size_t first = kids.size();
    KeySet seen(*tree_, (pending_.size() - firstPending) / 2);
    std::vector<uint32_t> merges;
    for (std::size_t i = firstPending; i + 1 < pending_.size(); i += 2) {
      const uint32_t k = pending_[i];
      if (mergeKeys_.erase(k) != 0) {
        merges.push_back(pending_[i + 1]);
        continue;
      }
      const YamlNode& key = node(k);
      if (!key.isScalar()) return fail(fault(key.line, "invalid map key: a mapping key must be a scalar"));
      if (const YamlNode* before = seen.insert(k); before && limits_.uniqueKeys)
        return fail(fault(key.line, fmt::format("mapping key {} already defined at line {}", goQuote(key.text),
                                                before->line)));
      kids.push_back(k);
      kids.push_back(pending_[i + 1]);
    }
    for (uint32_t merge : merges) {
      const YamlNode& mv = node(merge);
      std::vector<const YamlNode*> sources;
      if (mv.kind == Kind::Map) {
        sources.push_back(&mv);
      } else if (mv.kind == Kind::Seq) {
        for (std::size_t i = 0; i < mv.items.size(); ++i) {
          if (mv.items.at(i).kind != Kind::Map)
            return fail(fault(mv.line, "map merge requires map or sequence of maps as the value"));
          sources.push_back(&mv.items.at(i));
        }
      } else {
        return fail(fault(mv.line, "map merge requires map or sequence of maps as the value"));
      }
      for (const YamlNode* src : sources) {
        const std::size_t from = src->items.first();
        for (std::size_t i = 0; i + 1 < src->items.size(); i += 2) {
          const uint32_t key = kids[from + i], value = kids[from + i + 1];
          if (seen.insert(key) != nullptr) continue;
          TRY_VOID(count(mv.line, 2));
          kids.push_back(key);
          kids.push_back(value);
        }
      }
    }
    m.stringKeys = true;
    for (std::size_t i = first; i < kids.size(); i += 2)
      if (node(kids[i]).kind != Kind::String) m.stringKeys = false;
    return {};
  }

  const YamlLimits& limits_;
  const std::string& source_;
  std::shared_ptr<YamlTree> tree_;
  std::vector<Frame> stack_;
  // The children of the open collections, innermost last.
  std::deque<uint32_t> pending_;
  // By name. A later anchor of the same name replaces an earlier one.
  std::unordered_map<std::string, Anchor> anchors_;
  std::unordered_set<uint32_t> mergeKeys_;
  std::optional<uint32_t> root_;
  // The last two plain, untagged scalars made or shared, newest first (never
  // a merge key, whose node stands for one place in one mapping).
  std::optional<uint32_t> recent_[2];
  std::size_t nodes_ = 0;
  uint64_t ownSize_ = 0;
};

}  // namespace

std::string YamlNode::shortTag() const {
  if (const YamlTree* tree = items.tree(); tree != nullptr) {
    if (auto it = tree->tags.find(this); it != tree->tags.end()) return it->second;
  }
  switch (kind) {
    case Kind::Seq: return "!!seq";
    case Kind::Map: return "!!map";
    default: return plain ? resolvePlainTag(text) : "!!str";
  }
}

struct YamlDocumentStream::Impl {
  Impl(std::string_view input, YamlLimits l, std::string s)
      : limits(l), source(std::move(s)), builder(limits, source), parser(input.substr(0, parseable(input))) {}

  // The part of the input handed to the parser: all of it, or the whole
  // documents before an encoding fault, which is then reported after them.
  std::size_t parseable(std::string_view input) {
    auto f = findYamlEncodingFault(input);
    if (!f) return input.size();
    encodingError = Error::format("yaml: line {}: {}", f->line, f->problem);
    return documentStart(input, f->offset);
  }

  YamlLimits limits;
  std::string source;
  std::optional<Error> encodingError;
  DocumentBuilder builder;
  EventParser parser;
  bool done = false;
};

YamlDocumentStream::YamlDocumentStream(std::string_view input, YamlLimits limits, std::string source)
    : impl_(std::make_unique<Impl>(input, limits, std::move(source))) {}

YamlDocumentStream::~YamlDocumentStream() = default;

const std::optional<Error>& YamlDocumentStream::encodingFault() const { return impl_->encodingError; }

Result<std::optional<YamlNodePtr>> YamlDocumentStream::next() {
  Impl& s = *impl_;
  while (!s.done) {
    yaml_event_t e;
    if (!s.parser.next(e)) {
      s.done = true;
      return fail(s.parser.error());
    }
    EventGuard guard{e};
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT: s.builder.begin(); break;
      case YAML_DOCUMENT_END_EVENT: return std::optional<YamlNodePtr>(s.builder.take());
      case YAML_STREAM_END_EVENT:
        s.done = true;
        if (s.encodingError) return fail(*s.encodingError);
        return std::nullopt;
      default:
        if (auto built = s.builder.event(e); !built) {
          s.done = true;
          return fail(built.error());
        }
    }
  }
  return std::nullopt;
}

}  // namespace kelvo
