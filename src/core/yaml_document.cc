#include "core/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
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

// Builds one document's value tree from the parser's events, enforcing the
// limits as it goes.
class DocumentBuilder {
 public:
  DocumentBuilder(const YamlLimits& limits, const std::string& source) : limits_(limits), source_(source) {}

  void begin() {
    stack_.clear();
    anchors_.clear();
    mergeKeys_.clear();
    root_.reset();
    nodes_ = 0;
    ownSize_ = 0;
  }

  YamlNodePtr take() { return root_ ? std::move(root_) : std::make_shared<YamlNode>(); }

  Result<void> event(const yaml_event_t& e) {
    const int line = static_cast<int>(e.start_mark.line) + 1;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        TRY(auto n, make(line, 1 + s.length));
        n->text.assign(reinterpret_cast<const char*>(s.value), s.length);
        TRY_VOID(scalar(*n, view(s.tag), s.style == YAML_PLAIN_SCALAR_STYLE));
        return add(std::move(n), view(s.anchor));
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
  struct Frame {
    std::shared_ptr<YamlNode> node;
    std::string anchor;
  };

  Result<void> count(int line, std::size_t n) {
    nodes_ += n;
    if (nodes_ > limits_.maxNodes)
      return fail(fault(line, fmt::format("document is too large: more than {} values", limits_.maxNodes)));
    return {};
  }

  Result<std::shared_ptr<YamlNode>> make(int line, uint64_t size) {
    TRY_VOID(count(line, 1));
    ownSize_ = addSaturating(ownSize_, size);
    auto n = std::make_shared<YamlNode>();
    n->line = line;
    n->expandedSize = size;
    return n;
  }

  static std::string shortTag(std::string_view tag) {
    if (tag.starts_with(kCoreTagPrefix)) return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
    return std::string(tag);
  }

  Result<void> scalar(YamlNode& n, std::string_view tag, bool plainStyle) {
    if (tag.empty() && plainStyle) {
      n.plain = true;
      resolvePlain(n);
      if (n.text == "<<") mergeKeys_.insert(&n);
      return {};
    }
    n.kind = Kind::String;  // quoted, block, non-specific ("!"), local and unknown tags: text
    if (tag.empty() || tag == "!") return {};
    n.tag = shortTag(tag);
    if (!tag.starts_with(kCoreTagPrefix)) return {};
    const std::string_view want = tag.substr(kCoreTagPrefix.size());
    if (want == "merge") {
      mergeKeys_.insert(&n);
    } else if (want == "null") {
      n.kind = Kind::Null;
    } else if (want == "bool" || want == "int" || want == "float" || want == "timestamp") {
      YamlNode plain;
      plain.text = n.text;
      resolvePlain(plain);
      const std::string got = resolvePlainTag(n.text);
      if (got == n.tag) {
        n.kind = plain.kind;
        n.boolean = plain.boolean;
        n.integer = plain.integer;
        n.uinteger = plain.uinteger;
        n.number = plain.number;
      } else if (want == "float" && got == "!!int") {
        n.kind = Kind::Float;
        n.number = plain.kind == Kind::Int ? static_cast<double>(plain.integer) : static_cast<double>(plain.uinteger);
      } else {
        return fail(fault(n.line, fmt::format("cannot decode {} `{}` as a {}", got, n.text, n.tag)));
      }
    }
    return {};
  }

  Result<void> alias(int line, std::string_view name) {
    TRY_VOID(count(line, 1));
    ownSize_ = addSaturating(ownSize_, 1);
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) return fail(fault(line, fmt::format("unknown anchor '{}' referenced", name)));
    if (!it->second) return fail(fault(line, fmt::format("anchor '{}' value contains itself", name)));
    return add(it->second, {});
  }

  Result<void> open(int line, Kind kind, std::string_view tag, std::string_view anchor) {
    // Refused at the first collection past the limit: nothing deeper is read.
    if (static_cast<int>(stack_.size()) >= limits_.maxDepth) {
      Error e = fault(line, fmt::format("exceeded max depth of {}", limits_.maxDepth));
      return fail(source_.empty() ? e : Error::wrap(source_, e));
    }
    TRY(auto n, make(line, 1));
    n->kind = kind;
    if (!tag.empty() && tag != "!") n->tag = shortTag(tag);
    std::string name(anchor);
    if (!name.empty()) anchors_[name].reset();  // in progress: an alias to it now would be a cycle
    stack_.push_back({std::move(n), std::move(name)});
    return {};
  }

  Result<void> close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.node->kind == Kind::Map) TRY_VOID(resolveMap(*f.node));
    if (f.node->expandedSize - std::min(f.node->expandedSize, ownSize_) > limits_.maxAliasExpansion)
      return fail(fault(f.node->line, "document contains excessive aliasing"));
    return add(std::move(f.node), f.anchor);
  }

  Result<void> add(YamlNodePtr n, std::string_view anchor) {
    if (!anchor.empty()) anchors_[std::string(anchor)] = n;
    if (stack_.empty()) {
      root_ = std::move(n);
      return {};
    }
    YamlNode& parent = *stack_.back().node;
    parent.expandedSize = addSaturating(parent.expandedSize, n->expandedSize);
    parent.items.push_back(std::move(n));
    return {};
  }

  // Applies merge keys (explicit keys win, then the merged mappings in the
  // order given), refuses repeated keys (when asked) and collections as keys,
  // and notes whether every key is text.
  Result<void> resolveMap(YamlNode& m) {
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
      if (!k->isScalar()) return fail(fault(k->line, "invalid map key: a mapping key must be a scalar"));
      if (auto [it, fresh] = seen.emplace(k->text, k->line); !fresh && limits_.uniqueKeys)
        return fail(
            fault(k->line, fmt::format("mapping key {} already defined at line {}", goQuote(k->text), it->second)));
      m.items.push_back(k);
      m.items.push_back(given[i + 1]);
    }
    for (const YamlNodePtr& merge : merges) {
      std::vector<const YamlNode*> sources;
      if (merge->kind == Kind::Map) {
        sources.push_back(merge.get());
      } else if (merge->kind == Kind::Seq &&
                 std::all_of(merge->items.begin(), merge->items.end(),
                             [](const YamlNodePtr& s) { return s->kind == Kind::Map; })) {
        for (const YamlNodePtr& s : merge->items) sources.push_back(s.get());
      } else {
        return fail(fault(merge->line, "map merge requires map or sequence of maps as the value"));
      }
      for (const YamlNode* src : sources) {
        for (std::size_t i = 0; i + 1 < src->items.size(); i += 2) {
          if (!seen.emplace(src->items[i]->text, src->items[i]->line).second) continue;
          TRY_VOID(count(merge->line, 2));
          m.items.push_back(src->items[i]);
          m.items.push_back(src->items[i + 1]);
        }
      }
    }
    m.stringKeys = true;
    for (std::size_t i = 0; i < m.items.size(); i += 2)
      if (m.items[i]->kind != Kind::String) m.stringKeys = false;
    return {};
  }

  const YamlLimits& limits_;
  const std::string& source_;
  std::vector<Frame> stack_;
  // By name; empty while its value is read. A later anchor of the same name
  // replaces an earlier one.
  std::unordered_map<std::string, YamlNodePtr> anchors_;
  std::unordered_set<const YamlNode*> mergeKeys_;
  YamlNodePtr root_;
  std::size_t nodes_ = 0;
  uint64_t ownSize_ = 0;
};

}  // namespace

std::string YamlNode::shortTag() const {
  if (!tag.empty()) return tag;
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
