/*
 * Pins the exact JSON text of protobuf messages, then tests the writer beneath it. Whole-message
 * tests fill a fixture message, encode it through json() or ToJSON() and compare the text, so key
 * order, indentation and number form count. Error tests expect an exact error message instead. The
 * JsonWriter tests bypass protobuf: they format single numbers, build a deeply nested array by
 * hand, and run the string escaper against a slow reference version kept here.
 */
#include "output/proto_json.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/quote.h"
#include "core/utf8.h"

#include "output/json_writer.h"
#include "output/print.h"
#include "output_fixture.pb.h"

namespace kelvo::output {
namespace {

using kelvotest::output::AuthorizationCheck;
using kelvotest::output::Everything;
using kelvotest::output::Meta;
using kelvotest::output::WellKnown;
using namespace std::string_literals;
using namespace std::string_view_literals;

std::string json(const google::protobuf::Message& m) {
  auto res = ToJSON(m);
  EXPECT_TRUE(res.has_value()) << res.error().text();
  return res.value_or("");
}

Everything everything() {
  Everything m;
  m.set_z_last_number_one("<a&b>");
  m.set_display_name("日本 é");
  m.set_int32_value(-42);
  m.set_int64_value(-7);
  m.set_uint32_value(4294967295u);
  m.set_uint64_value(std::numeric_limits<std::uint64_t>::max());
  m.set_sint32_value(std::numeric_limits<std::int32_t>::min());
  m.set_sint64_value(std::numeric_limits<std::int64_t>::min());
  m.set_fixed32_value(7);
  m.set_fixed64_value(9007199254740993ull);  // 2^53 + 1: beyond a double
  m.set_sfixed32_value(-1);
  m.set_sfixed64_value(std::numeric_limits<std::int64_t>::max());
  m.set_flag(true);
  m.set_ratio(0.1);
  // This and the double above both print as 0.1, because each is shortened at its own precision.
  // Widening the float to a double first would give 0.10000000149011612.
  m.set_fraction(0.1f);
  // The explicit length 4 keeps the leading zero byte, which would otherwise end the string. The
  // literal is split so that a is not read as another hex digit of \xfe. The bytes 00 ff fe 61
  // become AP/+ for the first three and YQ== for the last.
  m.set_blob(std::string("\x00\xff\xfe" "a", 4));
  m.set_phase(kelvotest::output::PHASE_RUNNING);
  // A number without a name in the enum prints as the bare number, here 42, as does the 9 in the
  // repeated field below.
  m.set_future_phase(static_cast<kelvotest::output::Phase>(42));
  m.mutable_meta()->set_name("bot-1");
  m.mutable_meta()->set_namespace_("u7");
  m.mutable_empty_meta();
  m.add_tags("x");
  m.add_tags("y");
  m.add_counts(-1);
  // Zero is left out as a plain field's default but kept as a list element, where dropping it
  // would shift the others.
  m.add_counts(0);
  m.add_counts(1099511627776);
  m.add_items()->set_name("a");
  m.add_items();
  m.add_phases(kelvotest::output::PHASE_STOPPED);
  m.add_phases(static_cast<kelvotest::output::Phase>(9));
  // The list straddles the points where the notation changes: 1e-6 prints as 0.000001 but 1e-7
  // with an exponent, and 1e20 in full digits but 1e21 as 1e+21. NaN and the infinities have no
  // JSON number, so they become strings.
  for (double d : {0.0, -0.0, 1e-7, 1e-6, 123456789.125, 1e20, 1e21, 1.5e300, 5e-324,
                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    m.add_samples(d);
  // 16777217 is 2^24 + 1, which a float cannot hold, so the literal has already rounded to
  // 16777216 before it reaches the encoder.
  for (float f : {0.1f, 16777217.0f, 3.4028235e38f, 1e-7f, 1.17549435e-38f}) m.add_float_samples(f);
  // Keys go in out of order to show that the output is sorted. String keys compare as bytes: 10
  // before 9, B before a, é last because its first byte is 0xC3. Number keys compare by value, so
  // 2 comes before 10, although both print as strings.
  for (const char* k : {"b", "a", "B", "10", "9", "é"}) (*m.mutable_labels())[k] = std::string("v") + k;
  (*m.mutable_by_number())[10] = "ten";
  (*m.mutable_by_number())[-1] = "minus one";
  (*m.mutable_by_number())[2] = "two";
  (*m.mutable_by_flag())[true] = "yes";
  (*m.mutable_by_flag())[false] = "no";
  (*m.mutable_by_id())[std::numeric_limits<std::uint64_t>::max()].set_name("max");
  (*m.mutable_by_id())[1];
  // This field and the choice below track presence, so a zero that was set is printed, unlike the
  // zero of a plain field.
  m.set_optional_zero(0);
  m.set_choice_number(0);
  // The s suffix keeps the zero byte and what follows it; a plain literal would stop there. DEL,
  // the angle brackets, the ampersand and U+2028 are expected to pass through unescaped.
  m.set_escapes("q\" b\\ \b\f\n\r\t \x01\x1f\x00 \x7f <>& \u2028"s);
  m.set_renamed("r");
  return m;
}

TEST(ToJSON, EveryFieldKind) {
  // The raw literal is interrupted near the end because escapes mean nothing inside it: DEL and
  // U+2028 must come from an ordinary literal.
  const std::string want = R"({
  "zLastNumberOne": "<a&b>",
  "displayName": "日本 é",
  "int32Value": -42,
  "int64Value": "-7",
  "uint32Value": 4294967295,
  "uint64Value": "18446744073709551615",
  "sint32Value": -2147483648,
  "sint64Value": "-9223372036854775808",
  "fixed32Value": 7,
  "fixed64Value": "9007199254740993",
  "sfixed32Value": -1,
  "sfixed64Value": "9223372036854775807",
  "flag": true,
  "ratio": 0.1,
  "fraction": 0.1,
  "blob": "AP/+YQ==",
  "phase": "PHASE_RUNNING",
  "futurePhase": 42,
  "meta": {
    "name": "bot-1",
    "namespace": "u7"
  },
  "emptyMeta": {},
  "tags": [
    "x",
    "y"
  ],
  "counts": [
    "-1",
    "0",
    "1099511627776"
  ],
  "items": [
    {
      "name": "a"
    },
    {}
  ],
  "phases": [
    "PHASE_STOPPED",
    9
  ],
  "samples": [
    0,
    -0,
    1e-7,
    0.000001,
    123456789.125,
    100000000000000000000,
    1e+21,
    1.5e+300,
    5e-324,
    "NaN",
    "Infinity",
    "-Infinity"
  ],
  "floatSamples": [
    0.1,
    16777216,
    3.4028235e+38,
    1e-7,
    1.1754944e-38
  ],
  "labels": {
    "10": "v10",
    "9": "v9",
    "B": "vB",
    "a": "va",
    "b": "vb",
    "é": "vé"
  },
  "byNumber": {
    "-1": "minus one",
    "2": "two",
    "10": "ten"
  },
  "byFlag": {
    "false": "no",
    "true": "yes"
  },
  "byId": {
    "1": {},
    "18446744073709551615": {
      "name": "max"
    }
  },
  "optionalZero": 0,
  "choiceNumber": 0,
  "escapes": "q\" b\\ \b\f\n\r\t \u0001\u001f\u0000 )"
                           "\x7f <>& \u2028"
                           R"(",
  "customName": "r"
})";
  EXPECT_EQ(json(everything()), want);
}

TEST(ToJSON, DefaultValuesAreLeftOut) {
  EXPECT_EQ(json(Everything{}), "{}");

  Everything m;
  m.set_ratio(-0.0);  // a set sign bit is not the default
  m.set_optional_zero(0);
  m.mutable_meta();
  EXPECT_EQ(json(m), "{\n  \"ratio\": -0,\n  \"meta\": {},\n  \"optionalZero\": 0\n}");
}

TEST(ToJSON, WellKnownTypes) {
  WellKnown m;
  // The fraction is printed in groups of three digits, as few as hold the value: 500000000 nanos
  // gives .500, 1000 gives .000001 and 1 gives all nine. The two values far from zero are the
  // first second of year 1 and the last of year 9999, the ends of the accepted range.
  for (auto [s, n] : std::initializer_list<std::pair<std::int64_t, std::int32_t>>{
           {1553036601, 0}, {0, 500000000}, {-62135596800, 0}, {253402300799, 999999999}, {1, 1000}, {1, 1}}) {
    auto* t = m.add_times();
    t->set_seconds(s);
    t->set_nanos(n);
  }
  // Seconds and nanos carry the sign together. With zero seconds the minus must come from the
  // nanos alone, so -1000 nanos prints as -0.000001s.
  for (auto [s, n] : std::initializer_list<std::pair<std::int64_t, std::int32_t>>{
           {123, 0}, {-1, -500000000}, {0, -1000}, {0, 0}}) {
    auto* d = m.add_durations();
    d->set_seconds(s);
    d->set_nanos(n);
  }
  auto& fields = *m.mutable_attributes()->mutable_fields();
  fields["s"].set_string_value("x");
  fields["n"].set_null_value(google::protobuf::NULL_VALUE);
  fields["num"].set_number_value(1.5);
  fields["b"].set_bool_value(true);
  fields["obj"].mutable_struct_value();
  auto* inner = fields["list"].mutable_list_value();
  inner->add_values()->set_number_value(1);
  inner->add_values()->set_string_value("a");
  m.mutable_value()->set_number_value(2);
  m.mutable_list()->add_values()->set_null_value(google::protobuf::NULL_VALUE);
  m.mutable_list()->add_values()->set_string_value("");
  m.mutable_list()->add_values()->mutable_struct_value();
  m.mutable_list()->add_values()->mutable_list_value();
  m.mutable_count()->set_value(5);
  m.mutable_zero_flag();  // set, holding false
  m.mutable_ratio()->set_value(1.23f);
  m.mutable_nothing();
  m.mutable_mask()->add_paths("foo_bar");
  m.mutable_mask()->add_paths("bar.baz_qux");
  Meta meta;
  meta.set_name("m");
  // An Any writes the packed message's fields next to @type when it is an ordinary object.
  // Duration has a string form of its own, so that string goes under value instead.
  m.mutable_any_meta()->PackFrom(meta);
  google::protobuf::Duration three;
  three.set_seconds(3);
  m.mutable_any_duration()->PackFrom(three);

  EXPECT_EQ(json(m), R"({
  "times": [
    "2019-03-19T23:03:21Z",
    "1970-01-01T00:00:00.500Z",
    "0001-01-01T00:00:00Z",
    "9999-12-31T23:59:59.999999999Z",
    "1970-01-01T00:00:01.000001Z",
    "1970-01-01T00:00:01.000000001Z"
  ],
  "durations": [
    "123s",
    "-1.500s",
    "-0.000001s",
    "0s"
  ],
  "attributes": {
    "b": true,
    "list": [
      1,
      "a"
    ],
    "n": null,
    "num": 1.5,
    "obj": {},
    "s": "x"
  },
  "value": 2,
  "list": [
    null,
    "",
    {},
    []
  ],
  "count": "5",
  "zeroFlag": false,
  "ratio": 1.23,
  "nothing": {},
  "mask": "fooBar,bar.bazQux",
  "anyMeta": {
    "@type": "type.googleapis.com/kelvotest.output.Meta",
    "name": "m"
  },
  "anyDuration": {
    "@type": "type.googleapis.com/google.protobuf.Duration",
    "value": "3s"
  }
})");
}

TEST(ToJSON, EncodingErrors) {
  using Make = std::function<std::unique_ptr<google::protobuf::Message>()>;
  // The factories delay building until the loop calls them. fill is copied into the returned
  // function, but the lambdas that use bad hold a reference to it, so bad must outlive the calls.
  auto everything = [](auto fill) -> Make {
    return [fill] {
      auto m = std::make_unique<Everything>();
      fill(*m);
      return m;
    };
  };
  auto wellKnown = [](auto fill) -> Make {
    return [fill] {
      auto m = std::make_unique<WellKnown>();
      fill(*m);
      return m;
    };
  };
  const std::string bad = "ok\xff";
  // Errors name the message type that declares the field, not the path to it: a bad meta name is
  // reported as Meta.name, and map strings under the generated LabelsEntry type. The first
  // timestamp case is one second past the largest value accepted above.
  const std::vector<std::pair<Make, std::string>> cases = {
      {everything([&](Everything& e) { e.set_display_name(bad); }),
       "proto: field kelvotest.output.Everything.display_name contains invalid UTF-8"},
      {everything([](Everything& e) { e.add_tags("\xed\xa0\x80"); }),  // an encoded surrogate
       "proto: field kelvotest.output.Everything.tags contains invalid UTF-8"},
      {everything([&](Everything& e) { (*e.mutable_labels())["k"] = bad; }),
       "proto: field kelvotest.output.Everything.LabelsEntry.value contains invalid UTF-8"},
      {everything([&](Everything& e) { (*e.mutable_labels())[bad] = "v"; }),
       "proto: field kelvotest.output.Everything.LabelsEntry.key contains invalid UTF-8"},
      {everything([&](Everything& e) { e.mutable_meta()->set_name(bad); }),
       "proto: field kelvotest.output.Meta.name contains invalid UTF-8"},
      {wellKnown([](WellKnown& w) { w.add_times()->set_seconds(253402300800); }),
       "proto: google.protobuf.Timestamp: seconds out of range 253402300800"},
      {wellKnown([](WellKnown& w) { w.add_times()->set_nanos(-1); }),
       "proto: google.protobuf.Timestamp: nanos out of range -1"},
      {wellKnown([](WellKnown& w) {
         auto* d = w.add_durations();
         d->set_seconds(1);
         d->set_nanos(-1);
       }),
       "proto: google.protobuf.Duration: signs of seconds and nanos do not match"},
      {wellKnown([](WellKnown& w) { w.mutable_value(); }),
       "proto: google.protobuf.Value: none of the oneof fields is set"},
      {wellKnown([](WellKnown& w) { w.mutable_value()->set_number_value(-std::numeric_limits<double>::infinity()); }),
       "proto: google.protobuf.Value.number_value: invalid -Inf value"},
      {wellKnown([](WellKnown& w) { w.mutable_mask()->add_paths("fooBar"); }),
       "proto: google.protobuf.FieldMask.paths contains irreversible value \"fooBar\""},
      {wellKnown([](WellKnown& w) { w.mutable_any_meta()->set_type_url("example.com/no.Such"); }),
       "proto: google.protobuf.Any: unable to resolve \"example.com/no.Such\": not found"},
  };
  for (const auto& [make, want] : cases) {
    auto res = ToJSON(*make());
    ASSERT_FALSE(res.has_value()) << want;
    EXPECT_EQ(res.error().text(), want);
  }
}

TEST(ToJSON, EmitUnpopulatedTypes) {
  // Production prints the authorization check response with all its keys.
  const JSONOptions defaults;
  EXPECT_EQ(defaults.emitUnpopulatedTypes, std::vector<std::string>{"kelvo.v1.CheckGitProxyAuthorizationResponse"});

  const JSONOptions options{.emitUnpopulatedTypes = {"kelvotest.output.AuthorizationCheck"}};
  AuthorizationCheck check;
  auto all = ToJSON(check, options);
  ASSERT_TRUE(all.has_value());
  // Oneof members and proto3 optional fields stay out while unset.
  EXPECT_EQ(*all, R"({
  "allowed": false,
  "errorCode": "",
  "credentialId": "",
  "pathRuleId": "",
  "access": "",
  "configVersion": "0",
  "phase": "PHASE_UNSPECIFIED",
  "tags": [],
  "labels": {},
  "meta": null,
  "ratio": 0,
  "blob": ""
})");

  // The rule holds inside the printed message too.
  check.mutable_meta();
  check.set_note("");
  check.set_allowed(true);
  auto nested = ToJSON(check, options);
  ASSERT_TRUE(nested.has_value());
  EXPECT_NE(nested->find("\"allowed\": true,\n  \"errorCode\": \"\""), std::string::npos) << *nested;
  // Meta is not in the options list itself; it gets its empty keys because the message holding it
  // is listed.
  EXPECT_NE(nested->find("\"meta\": {\n    \"name\": \"\",\n    \"namespace\": \"\"\n  },\n  \"note\": \"\""),
            std::string::npos)
      << *nested;

  // Other types are unaffected.
  EXPECT_EQ(json(AuthorizationCheck{}), "{}");
  auto other = ToJSON(Everything{}, options);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, "{}");
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double v;
    const char* want;
  };
  // 9.99e-7 lies just under the 1e-6 limit and switches to an exponent, while
  // 999999999999999900000 lies just under 1e21 and keeps its digits. 0.30000000000000004 needs all
  // 17 digits to read back as the same double.
  for (const Case& c : std::initializer_list<Case>{{1e-6, "0.000001"},
                                                   {9.99e-7, "9.99e-7"},
                                                   {1.5e-10, "1.5e-10"},
                                                   {999999999999999900000.0, "999999999999999900000"},
                                                   {-1e21, "-1e+21"},
                                                   {1e100, "1e+100"},
                                                   {0.30000000000000004, "0.30000000000000004"},
                                                   {-2.5, "-2.5"}})
    EXPECT_EQ(formatJSONDouble(c.v), c.want) << c.want;
  EXPECT_EQ(formatJSONFloat(3.14159274f), "3.1415927");
  EXPECT_EQ(formatJSONFloat(1e21f), "1e+21");
}

// Indentation is written in 16-byte stores that may run past the line:
// levels past eight need several, and lines land across the 64 KiB blocks.
TEST(JsonWriter, IndentsEveryLevelAcrossBlocks) {
  // Records sit inside the array, so a name at level n is indented 2n + 2 spaces: 4 at level 1 and
  // 42 at level 20, which takes three 16-byte stores.
  constexpr int kDepth = 20;
  JsonWriter w;
  std::string want = "[";
  w.startArray();
  for (int record = 0; record < 400; ++record) {
    want += record == 0 ? "\n  {" : ",\n  {";
    for (int level = 1; level <= kDepth; ++level) {
      w.startObject();
      w.writeNameLiteral(nameLiteral("n"));
      want += "\n" + std::string(2 * level + 2, ' ') + "\"n\": " + (level < kDepth ? "{" : "true");
    }
    w.writeBool(true);
    for (int level = kDepth; level >= 1; --level) {
      w.endObject();
      want += "\n" + std::string(2 * level, ' ') + "}";
    }
  }
  w.endArray();
  want += "\n]";
  // Guards the test itself: with fewer or shallower records the text could fit in too few blocks
  // to cross a boundary. As set up, it is about 427,000 bytes.
  ASSERT_GT(want.size(), 2 * TextChunks::kChunkSize);
  const std::string got = w.text().str();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  EXPECT_EQ(got.size(), want.size());
  // Comparing inside EXPECT_TRUE and reporting an offset keeps a failure from dumping both huge
  // strings.
  EXPECT_TRUE(got == want) << "first difference at byte " << (diff.first - got.begin());
}

// The escaper copies runs of plain bytes at once; it must print exactly what
// a rune-by-rune escaper prints, and refuse the same inputs.
std::optional<std::string> escapeRuneByRune(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) return std::nullopt;
    const char32_t c = r.value;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      const char* named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
      if (c >= '\b' && c <= '\r' && named[c - '\b']) {
        out += named[c - '\b'];
      } else {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      }
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out + "\"";
}

TEST(JsonWriter, EscaperAgreesWithARuneByRuneEscaper) {
  // With the opening quote, the x run takes kChunkSize - 2 bytes, so é ends exactly at the block
  // size and the escaped quote starts past it.
  const std::string runAcrossBlocks = std::string(TextChunks::kChunkSize - 3, 'x') + "\xc3\xa9\"end";
  const std::vector<std::string> fixed = {
      "", "plain bot-name_1", "<a&b>", "\x7f", "\xe2\x80\xa8 and \xe2\x80\xa9", "astral \xf0\x9f\x98\x80!",
      "\"quoted\" back\\slash", "\b\f\n\r\t\v"s, "\x00\x01\x1f end"s, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
      // invalid: a lone byte, a cut sequence, a surrogate, an overlong form,
      // past U+10FFFF, and a bad byte after a long plain run
      "\xff", "ab\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "ok ok ok ok ok ok\x80",
      runAcrossBlocks};
  // Plain bytes are skipped eight at a time: every byte that stops the scan,
  // at every place in a word, among the plain bytes next to them in value.
  std::vector<std::string> inputs = fixed;
  // The filler is chosen by value: space is next to 0x1f, ! and # surround the quote, [ and ] the
  // backslash, and ~ precedes 0x7f. A scan that is off by one stops wrongly or runs on. The sv
  // suffix keeps the zero byte as a one-byte string.
  for (std::string_view stop : {"\""sv, "\\"sv, "\x1f"sv, "\x00"sv, "\x7f"sv, "\xc3\xa9"sv, "\x80"sv, "\n"sv})
    for (std::size_t at = 0; at <= 9; ++at)
      inputs.push_back(std::string("\x20!#[]~\x20!#[]~\x20!#[]~").insert(at, stop));
  for (const std::string& in : inputs) {
    const std::optional<std::string> want = escapeRuneByRune(in);
    std::string flat;
    TextChunks chunks;
    const bool flatOk = appendJSONString(flat, in);
    const bool chunksOk = appendJSONString(chunks, in);
    ASSERT_EQ(flatOk, want.has_value()) << goQuote(in);
    ASSERT_EQ(chunksOk, want.has_value()) << goQuote(in);
    if (want) {
      EXPECT_EQ(flat, *want) << goQuote(in);
      EXPECT_EQ(chunks.str(), *want) << goQuote(in);
    }
  }
  std::string control;
  ASSERT_TRUE(appendJSONString(control, "\x01\x1f\b"));
  EXPECT_EQ(control, R"("\u0001\u001f\b")");
}

}  // namespace
}  // namespace kelvo::output
