/*
 * Fills a workload from one YAML document, then answers questions about it from the filled struct.
 * Decoding runs through `record`, which matches keys to handlers that write straight into the
 * workload; type errors gather in the decoder, and a single one discards the result at the end.
 * The query functions keep no state. Where a setting may also stand in `spec`, they look at the
 * top-level field first, and they check the type of a `spec` node only when it is read.
 */
#include "manifest/manifest.h"

#include <functional>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/yaml_type_errors.h"
#include "core/utf8.h"

namespace kelvo::manifest {
namespace {

using Kind = YamlNode::Kind;

constexpr std::string_view kDefaultChart = "openclaw";

// Decodes a document's values into the workload's typed fields the way a Go
// YAML reader fills a struct: a scalar gives a string field its source text,
// null leaves a field as it was, and a value of the wrong shape is noted and
// decoding goes on, so one message names every bad value.
class WorkloadDecoder {
 public:
  Result<genericWorkload> run(const YamlNode& doc) {
    genericWorkload w;
    record(doc, "main.genericWorkload",
           {{"apiVersion", [&](const YamlNode& n) { str(n, w.apiVersion); }},
            {"kind", [&](const YamlNode& n) { str(n, w.kind); }},
            {"metadata", [&](const YamlNode& n) { metadata(n, w.metadata); }},
            {"spec", [&](const YamlNode& n) { spec(n, w.spec); }},
            {"name", [&](const YamlNode& n) { str(n, w.name); }},
            {"displayName", [&](const YamlNode& n) { str(n, w.displayName); }},
            {"chart", [&](const YamlNode& n) { str(n, w.chart); }},
            {"chartName", [&](const YamlNode& n) { str(n, w.chartName); }},
            {"sourceRef", [&](const YamlNode& n) { str(n, w.sourceRef); }},
            {"parameters", [&](const YamlNode& n) {
               if (n.kind == Kind::Null) return;
               std::map<std::string, std::string> params;
               // `parameters` becomes present only when the value was a mapping. `parameters: {}`
               // thus gives an empty map that still overrides `spec.parameters`, while null or a
               // wrong type leaves it absent.
               if (stringMap(n, params)) w.parameters = std::move(params);
             }}});
    if (!errors_.empty()) return fail(errors_.message());
    return w;
  }

 private:
  // One key of a record and what to do with its value. The handlers capture their target by
  // reference, so a Field must not outlive the `record` call it is built for.
  struct Field {
    std::string_view key;
    std::function<void(const YamlNode&)> decode;
  };

  void typeError(const YamlNode& n, std::string_view target) { errors_.cannotUnmarshal(n, target); }

  void str(const YamlNode& n, std::string& out) {
    if (n.kind == Kind::Null) return;
    if (!n.isScalar()) return typeError(n, "string");
    out = n.text;
  }

  // A mapping onto a record; keys read as text, unknown ones ignored.
  void record(const YamlNode& n, std::string_view typeName, std::initializer_list<Field> fields) {
    if (n.kind == Kind::Null) return;
    if (n.kind != Kind::Map) return typeError(n, typeName);
    // `items` holds keys and values alternately: i is a key, i + 1 its value. Pairs are taken in
    // document order, so should a key occur twice, the later non-null string wins.
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      for (const Field& f : fields) {
        if (f.key == n.items[i]->text) {
          f.decode(*n.items[i + 1]);
          break;
        }
      }
    }
  }

  void metadata(const YamlNode& n, genericMetadata& m) {
    record(n, "main.genericMetadata",
           {{"name", [&](const YamlNode& v) { str(v, m.name); }},
            {"namespace", [&](const YamlNode& v) { str(v, m.namespace_); }},
            {"labels", [&](const YamlNode& v) { stringMap(v, m.labels); }},
            {"annotations", [&](const YamlNode& v) { stringMap(v, m.annotations); }}});
  }

  // map[string]string: a null value is an empty string. Returns whether the
  // value was a mapping.
  bool stringMap(const YamlNode& n, std::map<std::string, std::string>& out) {
    if (n.kind == Kind::Null) return false;
    if (n.kind != Kind::Map) {
      typeError(n, "map[string]string");
      return false;
    }
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      const YamlNode& v = *n.items[i + 1];
      // A bad value is noted and skipped while its neighbours are still stored, and the mapping
      // still counts as one; `run` drops the workload anyway once an error is noted.
      if (!v.isScalar()) {
        typeError(v, "string");
        continue;
      }
      out[std::string(n.items[i]->text)] = v.kind == Kind::Null ? std::string_view() : v.text;
    }
    return true;
  }

  // map[string]interface{}: the values stay as decoded.
  void spec(const YamlNode& n, std::map<std::string, YamlNodePtr>& out) {
    if (n.kind == Kind::Null) return;
    if (n.kind != Kind::Map) return typeError(n, "map[string]interface {}");
    // Values go in without a look at their type, so a wrong type inside `spec` is not a decode
    // error; `specString` and `specBool` report it as absent.
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) out[std::string(n.items[i]->text)] = n.items[i + 1];
  }

  YamlTypeErrors errors_;
};

// Null when the key is absent. A key that is there may still hold a value of another type, so
// callers test the pointer first and then the kind.
const YamlNode* specValue(const genericWorkload& w, std::string_view key) {
  auto it = w.spec.find(std::string(key));
  return it == w.spec.end() ? nullptr : it->second.get();
}

// strings.ToLower, as far as it matters for comparing with the ASCII kind
// words: ASCII letters, and the two other runes that lower-case to ASCII
// (U+0130 to "i", the Kelvin sign to "k"). Other runes stay non-ASCII either
// way, so leaving them as they are cannot change the outcome.
std::string lowerKind(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (r.valid && r.value == 0x130) {
      out += 'i';
    } else if (r.valid && r.value == 0x212A) {
      out += 'k';
    } else if (r.size == 1 && s[i] >= 'A' && s[i] <= 'Z') {
      out += static_cast<char>(s[i] - 'A' + 'a');
    } else {
      out.append(s.substr(i, r.size));
    }
    // Steps by the encoded length, not by what was appended: the Kelvin sign takes three bytes and
    // adds one letter. The loop needs a size of at least one from `decode` to end.
    i += r.size;
  }
  return out;
}

}  // namespace

// A new decoder for each document keeps one document's errors out of the next one's message.
Result<genericWorkload> decodeWorkload(const YamlNode& doc) { return WorkloadDecoder().run(doc); }

// An empty document passes this test but makes `workloadKind` fail, so this has to be asked first.
bool isSkippedWorkload(const genericWorkload& w) { return w.kind.empty() && w.chart.empty() && w.sourceRef.empty(); }

Result<WorkloadKind> workloadKind(const genericWorkload& w) {
  std::string kind = lowerKind(w.kind);
  // Only an empty kind is inferred, and only from top-level fields; a misspelt "bott" fails even
  // beside a chart. The chart is tested first, so a workload with both a chart and a source is a
  // bot.
  if (kind.empty()) {
    if (!w.chart.empty() || !w.chartName.empty()) {
      kind = "bot";
    } else if (!w.sourceRef.empty()) {
      kind = "addon";
    }
  }
  if (kind == "bot" || kind == "botinstance") return WorkloadKind::Bot;
  if (kind == "addon") return WorkloadKind::Addon;
  return fail("unsupported resource kind " + goQuote(w.kind));
}

std::string manifestName(const genericWorkload& w) {
  return w.metadata.name.empty() ? w.name : w.metadata.name;
}

std::string workloadDisplayName(const genericWorkload& w) {
  if (!w.displayName.empty()) return w.displayName;
  return specString(w, "displayName").value_or("");
}

std::string botLabel(const genericWorkload& w) {
  std::string display = workloadDisplayName(w);
  return display.empty() ? manifestName(w) : display;
}

// Prefers the opposite of `botLabel`: with `metadata.name` "a" and `displayName` "B" the bot is
// looked up as "a" and labelled "B". With only one of them set, both functions return that one.
std::string botLookupName(const genericWorkload& w) {
  std::string name = manifestName(w);
  return name.empty() ? botLabel(w) : name;
}

std::string botChart(const genericWorkload& w) {
  std::string chart;
  if (!w.chart.empty()) {
    chart = w.chart;
  } else if (!w.chartName.empty()) {
    chart = w.chartName;
  } else if (auto specChartName = specString(w, "chartName")) {
    chart = *specChartName;
  } else {
    chart = specString(w, "chart").value_or("");
  }
  // Catches an empty chart as well as an absent one: `spec` with `chartName` "" and `chart` "x"
  // arrives here empty and gets the default, not "x".
  return chart.empty() ? std::string(kDefaultChart) : chart;
}

std::optional<std::string> specString(const genericWorkload& w, std::string_view key) {
  const YamlNode* v = specValue(w, key);
  // Stricter than the top-level fields: an unquoted 123 is an integer node and gives nullopt here,
  // while `str` would take its text.
  if (!v || v->kind != Kind::String) return std::nullopt;
  return std::string(v->text);
}

std::optional<bool> specBool(const genericWorkload& w, std::string_view key) {
  const YamlNode* v = specValue(w, key);
  if (!v || v->kind != Kind::Bool) return std::nullopt;
  return v->boolean;
}

std::string addonSource(const genericWorkload& w) {
  if (!w.sourceRef.empty()) return w.sourceRef;
  return specString(w, "sourceRef").value_or("");
}

std::optional<std::map<std::string, std::string>> addonParameters(const genericWorkload& w) {
  // A copy, so the auth type added below does not reach the workload.
  std::optional<std::map<std::string, std::string>> params = w.parameters;
  if (!params) {
    const YamlNode* p = specValue(w, "parameters");
    if (p && p->kind == Kind::Map && p->stringKeys) {
      params.emplace();
      for (std::size_t i = 0; i + 1 < p->items.size(); i += 2)
        (*params)[std::string(p->items[i]->text)] = formatGoValue(*p->items[i + 1]);
    }
  }
  // Empty text counts as absent, so `ingressAuthType: ""` falls through to `authType`.
  auto nonEmpty = [&](std::string_view key) {
    auto s = specString(w, key);
    return s && !s->empty() ? s : std::nullopt;
  };
  std::optional<std::string> authType = nonEmpty("ingressAuthType");
  if (!authType) authType = nonEmpty("authType");
  if (authType) {
    // An auth type alone is enough to make parameters exist. It also replaces an entry already
    // there: `ingressAuthType` "a" in the parameters and `authType` "b" in `spec` give "b".
    if (!params) params.emplace();
    (*params)["ingressAuthType"] = *authType;
  }
  return params;
}

std::string addonIdempotencyKey(const genericWorkload& w) {
  std::string name = manifestName(w);
  if (!name.empty()) return name;
  return fmt::format("{}-{}", addonSource(w), workloadDisplayName(w));
}

}  // namespace kelvo::manifest
