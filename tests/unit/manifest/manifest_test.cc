// Manifests as `apply` reads them: the typing of YAML values, their "%v"
// text, the workload rules (kind, chart, names, parameters, idempotency
// keys), and the bounds that turn hostile input into one error.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/manifest_yaml.h"

namespace kelvo::manifest {
namespace {

using Kind = YamlNode::Kind;

// Every document of `yaml` up to the end or the first error, whose text goes
// to `err`.
std::vector<YamlNodePtr> readAll(std::string_view yaml, std::string* err = nullptr, YamlLimits limits = {}) {
  // On success err is left untouched, so a caller that passes an empty string can read "" as no
  // error.
  YamlDocumentStream stream(yaml, limits);
  std::vector<YamlNodePtr> docs;
  for (;;) {
    auto doc = stream.next();
    // A failed result ends the loop, but the documents read so far are still returned, which lets
    // tests count what came before the error.
    if (!doc) {
      if (err) *err = doc.error().text();
      return docs;
    }
    // An empty optional is the normal end of input. A null document is different: it arrives as a
    // node of kind Null and the loop goes on.
    if (!*doc) return docs;
    docs.push_back(**doc);
  }
}

// The value of key "v" in a one-line document "v: <value>".
YamlNodePtr valueOf(const std::string& value) {
  std::string err;
  auto docs = readAll("v: " + value + "\n", &err);
  EXPECT_EQ(err, "") << value;
  // A mapping keeps keys and values in turn in items, so one pair gives two items and the value is
  // at index 1. Any other shape returns null, which callers must check before they use the node.
  if (docs.size() != 1 || docs[0]->kind != Kind::Map || docs[0]->items.size() != 2) return nullptr;
  return docs[0]->items[1];
}

// Reads one document that is expected to decode. Tests of decoding errors call readAll and
// decodeWorkload themselves, because a failure here fails the test.
genericWorkload workload(const std::string& yaml) {
  auto docs = readAll(yaml);
  EXPECT_EQ(docs.size(), 1u) << yaml;
  if (docs.empty()) return {};
  auto w = decodeWorkload(*docs[0]);
  // The text after << is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  EXPECT_TRUE(w.has_value()) << yaml << ": " << w.error().text();
  // After a failed decode the caller gets an empty workload, so the test can go on and report its
  // other checks.
  return w.value_or(genericWorkload{});
}

TEST(ManifestYaml, TypesScalarsAsTheGoReaderDoes) {
  struct Case {
    const char* value;
    Kind kind;
  } cases[] = {
      // Only these six spellings are booleans.
      {"true", Kind::Bool}, {"True", Kind::Bool}, {"TRUE", Kind::Bool}, {"false", Kind::Bool}, {"FALSE", Kind::Bool},
      {"yes", Kind::String}, {"on", Kind::String}, {"tRue", Kind::String}, {"n", Kind::String},
      // Quoted text and an explicit !!str are text whatever they look like.
      {"\"true\"", Kind::String}, {"'3'", Kind::String}, {"!!str 1.5", Kind::String}, {"\"~\"", Kind::String},
      {"~", Kind::Null}, {"null", Kind::Null}, {"NULL", Kind::Null}, {"", Kind::Null},
      {"12", Kind::Int}, {"-0x1F", Kind::Int}, {"0o17", Kind::Int}, {"1_000", Kind::Int},
      {"9223372036854775808", Kind::Uint},
      {"1.5", Kind::Float}, {".5", Kind::Float}, {"1.", Kind::Float}, {"1e3", Kind::Float}, {"-.inf", Kind::Float},
      {".NaN", Kind::Float}, {"!!float 2", Kind::Float},
      // Out of range, clock times and dates stay text.
      {"1e400", Kind::String}, {"12:30", Kind::String}, {"2024-01-01", Kind::String},
      {"2024-01-01T10:00:00Z", Kind::String},
      {"[a]", Kind::Seq}, {"{a: 1}", Kind::Map},
  };
  // The row with empty text reads the line "v: ", a key with no value, and so expects Null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto v = valueOf(c.value);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, c.kind);
  }
}

TEST(ManifestYaml, FormatsValuesAsGoPercentV) {
  // The value is YAML source and want is the text after typing, so 010 is read as octal and gives
  // 8, and 99999999999999999999, too large for 64 bits, becomes a float and prints as 1e+20.
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"text", "text"}, {"'quoted'", "quoted"}, {"true", "true"}, {"False", "false"}, {"~", "<nil>"},
      {"3", "3"}, {"0x10", "16"}, {"010", "8"}, {"0b101", "5"}, {"+1_000", "1000"}, {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      // Shortest round-trip decimals; exponent form below 1e-4 and from 1e+06.
      {"1.5", "1.5"}, {"3.0", "3"}, {"100000.0", "100000"}, {"123456.7", "123456.7"}, {"1000000.0", "1e+06"},
      {"1234567.0", "1.234567e+06"}, {"0.0001", "0.0001"}, {"0.00001", "1e-05"}, {"2.5e-7", "2.5e-07"},
      {"1e21", "1e+21"}, {"-0.0", "-0"}, {"99999999999999999999", "1e+20"}, {"!!float 3", "3"},
      {".inf", "+Inf"}, {"-.Inf", "-Inf"}, {".nan", "NaN"},
      {"2024-01-01", "2024-01-01"}, {"2024-01-01 10:00:00", "2024-01-01 10:00:00"},
      {"[a, 1, 1.5, ~, true]", "[a 1 1.5 <nil> true]"}, {"[]", "[]"},
      {"{b: 2, a: 1, B: 0}", "map[B:0 a:1 b:2]"}, {"{a: {c: 1, b: [x]}}", "map[a:map[b:[x] c:1]]"}, {"{}", "map[]"},
      {"{10: a, 9: b}", "map[9:b 10:a]"},
  };
  // Map keys print in sorted order, not source order. Text keys compare by byte, which puts B
  // before a, and integer keys compare by value: 9 comes before 10, though as text "10" would come
  // first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto v = valueOf(c.value);
    ASSERT_TRUE(v);
    EXPECT_EQ(formatGoValue(*v), c.want);
  }
}

TEST(ManifestYaml, StreamsDocumentsAndResolvesAliasesAndMerges) {
  std::string err;
  // Separators and comments only: nothing, and no error.
  EXPECT_TRUE(readAll("", &err).empty());
  // Comments alone make no document; it takes a separator, as in the next input, to make an empty
  // one.
  EXPECT_TRUE(readAll("# nothing\n\n# here\n", &err).empty());
  EXPECT_EQ(err, "");
  // Empty documents are null documents.
  auto docs = readAll("---\n# c\n---\na: 1\n...\n---\n", &err);
  // The first --- opens a document with only a comment, the second opens a: 1, which ... closes,
  // and the last --- opens another empty document: three in all.
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0]->kind, Kind::Null);
  EXPECT_EQ(formatGoValue(*docs[1]), "map[a:1]");
  EXPECT_EQ(err, "");

  // Aliases repeat the anchored value; a merge key adds the keys not given.
  auto merged = readAll("base: &b {x: 1, y: 2}\nlist: &l [*b, *b]\nm: {<<: *b, y: 3}\nn: {<<: [{z: 0}, *b]}\n");
  ASSERT_EQ(merged.size(), 1u);
  // In m the key y given in the mapping keeps its 3 over the merged 2, and only x is added. In n
  // the merge value is a sequence, so z comes from its first mapping and x and y from the second.
  EXPECT_EQ(formatGoValue(*merged[0]),
            "map[base:map[x:1 y:2] list:[map[x:1 y:2] map[x:1 y:2]] m:map[x:1 y:3] n:map[x:1 y:2 z:0]]");
}

TEST(ManifestYaml, BadInputEndsWithOneErrorAfterTheGoodDocuments) {
  const std::string two = "a: 1\n---\nb: 2\n---\n";
  std::string nested(300, '[');
  nested += std::string(300, ']');
  std::string deepBlock;
  for (int i = 0; i < 300; ++i) deepBlock += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  // Each level is ten aliases of the one before: 10^9 values if expanded.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const char p = static_cast<char>(c - 1);
    bomb += std::string(1, c) + ": &" + c + " [";
    // Writes ten aliases of the previous letter, with a comma before each but the first: the b
    // line reads b: &b [*a, *a, and so on.
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + p;
    bomb += "]\n";
  }
  // Each mapping merges the one before and adds a key: quadratic entries.
  std::string mergeChain = "m0: &m0 {k0: 0}\n";
  for (int i = 1; i < 2000; ++i)
    mergeChain += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) +
                  ", k" + std::to_string(i) + ": 0}\n";
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and E is one.
  std::string binary = "\x7f" "ELF\x02\x01\x01";
  // The length is given explicitly, since a string built from a plain literal would stop at the
  // first zero byte.
  binary += std::string("\0\0\0", 3);

  // docsBefore is the number of good documents that must still be delivered ahead of the error. It
  // is 2 for inputs that begin with the two-document prefix and 0 where the first document is at
  // fault.
  struct Case {
    const char* name;
    std::string input;
    std::size_t docsBefore;
    std::string err;
  } cases[] = {
      {"syntax error in the third document", two + "a: [1, 2\n", 2, "yaml: line 6: did not find expected ',' or ']'"},
      {"flow nesting", two + nested, 2, "yaml: line 5: exceeded max depth of 200"},
      {"block nesting", deepBlock, 0, "yaml: line 201: exceeded max depth of 200"},
      {"alias bomb", bomb, 0, "yaml: line 7: document contains excessive aliasing"},
      {"merge chain", mergeChain, 0, "yaml: line 997: document is too large: more than 1000000 values"},
      {"alias inside its own anchor", "a: &x [1, *x]\n", 0, "yaml: line 1: anchor 'x' value contains itself"},
      {"unknown alias", two + "a: *nope\n", 2, "yaml: line 5: unknown anchor 'nope' referenced"},
      {"repeated key", "a: 1\nb: 2\na: 3\n", 0, "yaml: line 3: mapping key \"a\" already defined at line 1"},
      {"collection as key", "? [a]\n: 1\n", 0, "yaml: line 1: invalid map key: a mapping key must be a scalar"},
      {"bad merge value", "a: {<<: 1}\n", 0, "yaml: line 1: map merge requires map or sequence of maps as the value"},
      {"mistyped tag", "a: !!int abc\n", 0, "yaml: line 1: cannot decode !!str `abc` as a !!int"},
      // Encoding faults are found before parsing; the whole documents
      // before the one holding the fault still come first.
      {"invalid UTF-8 in the third document", two + "c: \xff\xfe\n", 2, "yaml: line 5: invalid UTF-8"},
      {"control character", "a: 1\n---\nb: x\x04y\n", 1, "yaml: line 3: control characters are not allowed"},
      {"truncated UTF-8 after an end marker", "a: 1\n...\nb: \xc3", 1, "yaml: line 3: invalid UTF-8"},
      {"binary file", binary, 0, "yaml: line 1: control characters are not allowed"},
      {"a lone flow entry", ",", 0, "yaml: line 1: did not find expected node content"},
      {"a lone flow entry after a document", "a: 1\n---\n,\n", 1, "yaml: line 3: did not find expected node content"},
      {"UTF-16", "\xff\xfe" "a\0:\0", 0, "yaml: line 1: invalid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    // One call yields both halves of the check: the documents before the fault and the text of the
    // error that ended the stream.
    auto docs = readAll(c.input, &err);
    EXPECT_EQ(docs.size(), c.docsBefore);
    EXPECT_EQ(err, c.err);
  }
}

TEST(ManifestYaml, ValueLimitCountsEveryValue) {
  std::string err;
  auto docs = readAll("a: [1, 2, 3]\n---\nb: [1, 2, 3, 4]\n", &err, {.maxNodes = 6});
  // The mapping, its key, the sequence and three numbers make six, so a count equal to the limit
  // still passes.
  EXPECT_EQ(docs.size(), 1u) << "the first document has six values, the second eight";
  EXPECT_EQ(err, "yaml: line 3: document is too large: more than 6 values");
}

TEST(Manifest, DecodesFieldsAndReportsEveryShapeError) {
  genericWorkload w = workload(
      "apiVersion: v1\nkind: Bot\nmetadata:\n  name: 123\n  labels: {a: b, n: ~}\nname: true\n"
      "displayName: 'D'\nchart: c\nchartName: ~\nsourceRef: 2024-01-01\nparameters: {}\nspec: {1: x}\nextra: [1]\n");
  EXPECT_EQ(w.kind, "Bot");
  EXPECT_EQ(w.metadata.name, "123") << "a scalar gives a string field its source text";
  // The null label keeps its key and gets empty text instead of being dropped.
  EXPECT_EQ(w.metadata.labels, (std::map<std::string, std::string>{{"a", "b"}, {"n", ""}}));
  EXPECT_EQ(w.name, "true");
  EXPECT_EQ(w.chartName, "") << "null leaves the field empty";
  EXPECT_EQ(w.sourceRef, "2024-01-01");
  // The optional tells an empty mapping from an absent one, and addonParameters depends on that: a
  // present top-level mapping, even an empty one, wins over the one in spec.
  ASSERT_TRUE(w.parameters.has_value()) << "present even when empty";
  EXPECT_TRUE(w.parameters->empty());
  EXPECT_EQ(w.spec.count("1"), 1u) << "spec keys read as text";
  // An explicit null counts as absent, unlike {} above.
  EXPECT_FALSE(workload("parameters: ~\n").parameters.has_value());

  // The error text names the line and the target type. Several faults are joined into one message
  // with "; ", and a long scalar is cut: the twelve letters abcdefghijkl appear as the first seven
  // and three dots.
  struct Case {
    const char* yaml;
    const char* err;
  } cases[] = {
      {"kind: {a: 1}\n", "yaml: unmarshal errors: line 1: cannot unmarshal !!map into string"},
      {"kind: bot\nname: [a]\n", "yaml: unmarshal errors: line 2: cannot unmarshal !!seq into string"},
      {"metadata: abcdefghijkl\n",
       "yaml: unmarshal errors: line 1: cannot unmarshal !!str `abcdefg...` into main.genericMetadata"},
      {"spec: 5\nparameters: [a]\n",
       "yaml: unmarshal errors: line 1: cannot unmarshal !!int `5` into map[string]interface {}; "
       "line 2: cannot unmarshal !!seq into map[string]string"},
      {"parameters: {a: {b: c}}\n", "yaml: unmarshal errors: line 1: cannot unmarshal !!map into string"},
      {"- kind: bot\n", "yaml: unmarshal errors: line 1: cannot unmarshal !!seq into main.genericWorkload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The YAML itself is valid in these rows, so reading must give one document and only the
    // decoding may fail.
    auto docs = readAll(c.yaml);
    ASSERT_EQ(docs.size(), 1u);
    auto decoded = decodeWorkload(*docs[0]);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().text(), c.err);
  }
}

TEST(Manifest, ChoosesKindOrSkips) {
  // Kind is matched without regard to case, but spaces around it are not trimmed. With no kind,
  // chart gives a bot, and sourceRef gives an addon unless chartName is there too, which makes it
  // a bot. chartName without either of them is skipped.
  struct Case {
    const char* yaml;
    bool skipped;
    std::string want;  // "bot", "addon" or the error
  } cases[] = {
      {"---\n", true, ""},
      {"chartName: c\nname: n\ndisplayName: d\n", true, ""},
      {"kind: bot\nchartName: c\n", false, "bot"},
      {"kind: BotInstance\n", false, "bot"},
      {"kind: ADDON\n", false, "addon"},
      {"chart: c\n", false, "bot"},
      {"sourceRef: s\nchartName: c\n", false, "bot"},
      {"sourceRef: s\n", false, "addon"},
      // Go lower-cases U+0130 to a plain "i".
      {"kind: BOT\xc4\xb0NSTANCE\n", false, "bot"},
      {"kind: Deployment\n", false, "unsupported resource kind \"Deployment\""},
      {"kind: ' bot'\n", false, "unsupported resource kind \" bot\""},
      {"kind: \"b\\tot\"\n", false, "unsupported resource kind \"b\\tot\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    genericWorkload w = workload(c.yaml);
    EXPECT_EQ(isSkippedWorkload(w), c.skipped);
    // A skipped workload has no expected kind, so workloadKind is not asked about it.
    if (c.skipped) continue;
    auto kind = workloadKind(w);
    // Success and failure are folded into one string, so that a single column can hold either the
    // kind or the error text.
    std::string got = kind ? (*kind == WorkloadKind::Bot ? "bot" : "addon") : kind.error().text();
    EXPECT_EQ(got, c.want);
  }
}

TEST(Manifest, BotNamesAndChart) {
  // The label prefers a display name, and the lookup name prefers metadata.name, then name, and
  // falls back to the display name. With metadata name a and displayName B, the label is B and the
  // lookup name is a. A number in spec.displayName is not text and is passed over.
  struct Case {
    const char* yaml;
    const char* label;
    const char* lookup;
    const char* chart;
  } cases[] = {
      {"kind: bot\nmetadata: {name: a}\ndisplayName: B\n", "B", "a", "openclaw"},
      {"kind: bot\ndisplayName: B\n", "B", "B", "openclaw"},
      {"kind: bot\nname: n\nspec: {displayName: S}\n", "S", "n", "openclaw"},
      {"kind: bot\nmetadata: {name: m}\nname: n\nspec: {displayName: 5}\n", "m", "m", "openclaw"},
      {"kind: bot\nchart: c1\nchartName: c2\nspec: {chartName: c3, chart: c4}\n", "", "", "c1"},
      {"kind: bot\nchartName: c2\nspec: {chartName: c3, chart: c4}\n", "", "", "c2"},
      {"kind: bot\nspec: {chartName: c3, chart: c4}\n", "", "", "c3"},
      {"kind: bot\nspec: {chartName: 7, chart: c4}\n", "", "", "c4"},
      // An empty spec.chartName is still text, so spec.chart is not read.
      {"kind: bot\nspec: {chartName: '', chart: c4}\n", "", "", "openclaw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    genericWorkload w = workload(c.yaml);
    EXPECT_EQ(botLabel(w), c.label);
    EXPECT_EQ(botLookupName(w), c.lookup);
    // The chart is taken from chart, chartName, spec.chartName and spec.chart in that order, then
    // from a default. A number in spec.chartName is passed over, so the row with 7 gives c4.
    EXPECT_EQ(botChart(w), c.chart);
  }
  genericWorkload w = workload("spec: {learningMode: 'true', defaultModelProvider: p, firewallBypass: yes}\n");
  EXPECT_FALSE(specBool(w, "learningMode").has_value()) << "quoted text is not a boolean";
  // An unquoted yes is typed as a string, so it gives no boolean either.
  EXPECT_FALSE(specBool(w, "firewallBypass").has_value());
  EXPECT_EQ(specString(w, "defaultModelProvider"), "p");
  // An empty optional does not equal false, so this also proves that the value was found.
  EXPECT_EQ(specBool(workload("spec: {learningMode: False}\n"), "learningMode"), false);
}

TEST(Manifest, AddonSourceParametersAndIdempotencyKey) {
  using Params = std::map<std::string, std::string>;
  // The key is the workload's name where it has one. Otherwise it is the source, a hyphen and the
  // display name, and the hyphen stays when either part is empty: S with no display name gives
  // "S-", and neither gives "-".
  struct Case {
    const char* yaml;
    const char* source;
    const char* key;
    std::optional<Params> params;
  } cases[] = {
      {"sourceRef: S\ndisplayName: D\n", "S", "S-D", std::nullopt},
      {"sourceRef: S\n", "S", "S-", std::nullopt},
      {"name: n\nspec: {sourceRef: S, displayName: D}\n", "S", "n", std::nullopt},
      {"metadata: {name: m}\nsourceRef: S\n", "S", "m", std::nullopt},
      {"spec: {sourceRef: 5}\n", "", "-", std::nullopt},
      {"sourceRef: S\nspec: {parameters: {a: true, b: 3, c: 1.5, d: ~, e: [a, b]}}\n", "S", "S-",
       Params{{"a", "true"}, {"b", "3"}, {"c", "1.5"}, {"d", "<nil>"}, {"e", "[a b]"}}},
      // A present top-level mapping wins, even empty; the auth type is added.
      {"sourceRef: S\nparameters: {}\nspec: {parameters: {a: 1}, ingressAuthType: basic, authType: none}\n", "S",
       "S-", Params{{"ingressAuthType", "basic"}}},
      {"sourceRef: S\nparameters: {ingressAuthType: sso, x: y}\nspec: {ingressAuthType: '', authType: none}\n", "S",
       "S-", Params{{"ingressAuthType", "none"}, {"x", "y"}}},
      // Keys that are not all text: not a mapping with text keys.
      {"sourceRef: S\nspec: {parameters: {1: a, b: c}}\n", "S", "S-", std::nullopt},
      {"sourceRef: S\nspec: {parameters: [a]}\n", "S", "S-", std::nullopt},
  };
  // The auth type is read from spec.ingressAuthType, or from spec.authType when that is empty, and
  // is stored as the parameter ingressAuthType over any value already there: sso becomes none in
  // the row with x: y. Null in spec.parameters turns into the text <nil>, whereas a null label
  // becomes empty text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    genericWorkload w = workload(c.yaml);
    EXPECT_EQ(addonSource(w), c.source);
    EXPECT_EQ(addonIdempotencyKey(w), c.key);
    // The comparison is between optionals, so no parameters at all and an empty mapping count as
    // different results.
    EXPECT_EQ(addonParameters(w), c.params);
  }
}

}  // namespace
}  // namespace kelvo::manifest
