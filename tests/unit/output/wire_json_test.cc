// The wire printer against the reflective encoder it stands in for: for any
// bytes, it either hands the record back, or the decoder accepts them and the
// encoder prints the same text for the decoded message.

#include "output/wire_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "kelvo/v1/api.pb.h"
#include "output/proto_json.h"
#include "output_fixture.pb.h"
#include "sim/model/world.h"

namespace kelvo::output {
namespace {

using namespace std::string_literals;
using kelvotest::output::Everything;
using kelvotest::output::Meta;
using kelvotest::output::Phase;

// Result of one attempt by the wire printer. `text` is filled only when `printed` is true, so
// whatever the writer held when a record was handed back cannot be taken for output.
struct Outcome {
  bool printed = false;
  std::string text;
};

Outcome wirePrint(WireJSON& printer, const std::string& wire) {
  // Each call gets a new writer, so text from one record cannot run into the next. The printer
  // itself is reused by the callers, so state left over from an earlier record would show up as a
  // mismatch later.
  JsonWriter w;
  Outcome o;
  o.printed = printer.print(w, wire);
  if (o.printed) o.text = w.text().str();
  return o;
}

// Checks the one rule for `wire`; true when the wire printer printed it.
bool agrees(WireJSON& printer, const google::protobuf::Message& prototype, const std::string& wire,
            const std::string& what) {
  const Outcome o = wirePrint(printer, wire);
  // Handing back is not a failure here. Callers compare the return value with what they expect,
  // and for such a wire neither the decoder nor the encoder is run.
  if (!o.printed) return false;
  // `New()` makes an empty message of the prototype's concrete type and passes ownership to the
  // caller, hence the `unique_ptr`.
  std::unique_ptr<google::protobuf::Message> decoded(prototype.New());
  if (!decoded->ParseFromString(wire)) {
    ADD_FAILURE() << what << ": printed what the decoder refuses:\n" << o.text;
    // The result is still true after a failure: it says only that the printer took the wire, while
    // the disagreement is already recorded by `ADD_FAILURE`.
    return true;
  }
  const Result<std::string> want = ToJSON(*decoded, JSONOptions{});
  if (!want) {
    ADD_FAILURE() << what << ": printed what the encoder refuses: " << want.error().text();
    return true;
  }
  // A non-fatal check, since gtest's `ASSERT_` macros need a function returning void and this one
  // returns bool.
  EXPECT_EQ(o.text, *want) << what;
  return true;
}

TEST(WireJSON, PrintsKelvoSimsRichSeedAsTheEncoderDoes) {
  sim::SimClock clock = sim::SimClock::manual(std::chrono::sys_days{std::chrono::year{2026} / 12 / 18});
  sim::World world{clock, sim::WorldOptions{}};
  const sim::User& admin = *world.users().byEmail(sim::kAdminEmail);
  ASSERT_TRUE(world.seedBots(admin, 60, "seed", true));
  ASSERT_TRUE(world.seedBots(admin, 5, "plain", false));
  auto printer = WireJSON::forType(kelvo::v1::Bot::descriptor());
  ASSERT_NE(printer, nullptr);
  int printed = 0;
  const std::vector<kelvo::v1::Bot> bots = world.listBots(admin);
  // 60 bots from the first seeding and 5 from the second. Fixing the size first means that 65
  // printed really is all of them.
  ASSERT_EQ(bots.size(), 65u);
  // The bool adds 0 or 1 to the count, and the bot's name labels any mismatch.
  for (const kelvo::v1::Bot& bot : bots) printed += agrees(*printer, bot, bot.SerializeAsString(), bot.meta().name());
  EXPECT_EQ(printed, 65);  // none handed back
}

// Wire-format pieces written by hand, for what a generated class would not
// send: unknown fields, other wire types, numbers unpacked, bad text.
std::string varint(std::uint64_t v) {
  std::string out;
  google::protobuf::io::StringOutputStream raw(&out);
  google::protobuf::io::CodedOutputStream cos(&raw);
  cos.WriteVarint64(v);
  // The string stream hands out buffer space ahead of what is written, so `out` can be longer than
  // the encoding. Trimming gives the spare space back, and the return value is cut to the bytes
  // counted. `varint(5)` gives one byte, and `varint(~0ull)` gives ten because 64 bits are split
  // into groups of seven.
  cos.Trim();
  return std::string(out.data(), static_cast<std::size_t>(cos.ByteCount()));
}
// The low three bits hold the wire type and the rest the field number: `tag(2, 0)` is 2 * 8 + 0 =
// 16, one byte. From field 16 on the value passes 127 and takes two bytes, as `tag(26, 2)` = 210
// does. Nothing is validated, which lets the cases build field number zero.
std::string tag(int number, int wire) { return varint(static_cast<std::uint64_t>(number) << 3 | static_cast<unsigned>(wire)); }
// Serves strings, bytes, nested messages, packed runs and map entries alike, since they share wire
// type 2. Calls nest for maps: the inner ones write key (field 1) and value (field 2), the outer
// one wraps them as an entry.
std::string lengthDelimited(int number, const std::string& bytes) {
  return tag(number, 2) + varint(bytes.size()) + bytes;
}

// Each case is a wire built by hand; `printed` says whether the printer
// should take it itself (false: hand it back, the decoder's verdict).
TEST(WireJSON, HandWrittenWireAsTheEncoderPrintsIt) {
  auto printer = WireJSON::forType(Everything::descriptor());
  ASSERT_NE(printer, nullptr);
  Meta meta;
  // First half of the merge case. The second half is written by hand as field 2 with the single
  // byte `n`, so the decoder has two occurrences of field 18 to combine.
  meta.set_name("m");
  const struct {
    const char* name;
    // Literals holding a NUL byte need the `s` suffix, as a plain `const char*` would end at the
    // first NUL and shorten the wire. The "cut short" row keeps 3 of 5 bytes: tag, length 3 and
    // only `a`.
    std::string wire;
    // False covers two kinds of wire: malformed ones, and well-formed ones where a repeated field
    // or key needs the decoder's merging.
    bool printed;
  } cases[] = {
      {"empty", "", true},
      {"unknown fields of every wire type", tag(90, 0) + varint(5) + tag(91, 1) + "12345678" +
                                                lengthDelimited(92, "xyz") + tag(93, 5) + "1234" + tag(4000, 0) + "\x01",
       true},
      {"a known field with another wire type is unknown", tag(2, 2) + varint(1) + "x" + tag(1, 0) + varint(3), true},
      {"numbers unpacked and packed in turn",
       tag(21, 0) + varint(7) + lengthDelimited(21, varint(8) + varint(1ull << 63)) + tag(21, 0) + varint(9), true},
      {"an empty packed run is no element", lengthDelimited(21, ""), true},
      {"floats unpacked", tag(25, 5) + "\x00\x00\xc0\x3f"s + tag(25, 5) + "\x00\x00\x00\x80"s, true},
      {"negative zero is set", tag(13, 1) + "\x00\x00\x00\x00\x00\x00\x00\x80"s + tag(14, 5) + "\x00\x00\x00\x80"s, true},
      {"zero sent explicitly is left out", tag(2, 0) + varint(0) + lengthDelimited(1, ""), true},
      {"32-bit fields keep the low bits", tag(2, 0) + varint(0x1'0000'0005) + tag(4, 0) + varint(~0ull), true},
      {"an int32 of 2^32 is zero", tag(2, 0) + varint(1ull << 32), true},
      {"enum values unknown and negative", tag(16, 0) + varint(~0ull) + tag(17, 0) + varint(77), true},
      {"map entries without key or value", lengthDelimited(26, lengthDelimited(2, "v")) +
                                               lengthDelimited(27, tag(1, 0) + varint(~0ull)) +
                                               lengthDelimited(29, "") + lengthDelimited(28, tag(1, 0) + varint(1)),
       true},
      {"map entry with an unknown field", lengthDelimited(26, lengthDelimited(1, "k") + tag(3, 0) + varint(1)), true},
      {"map keys in order", lengthDelimited(27, tag(1, 0) + varint(10)) + lengthDelimited(27, tag(1, 0) + varint(9)) +
                                lengthDelimited(27, tag(1, 0) + varint(~0ull)),
       true},
      {"oneof member set to its zero", tag(33, 0) + varint(0), true},
      {"optional set to zero", tag(30, 0) + varint(0) + lengthDelimited(31, ""), true},
      {"a field sent twice", tag(2, 0) + varint(1) + tag(2, 0) + varint(2), false},
      {"a message sent twice is merged", lengthDelimited(18, meta.SerializeAsString()) + lengthDelimited(18, "\x12\x01n"),
       false},
      {"two fields of a oneof", lengthDelimited(32, "t") + tag(33, 0) + varint(4), false},
      {"a map key sent twice", lengthDelimited(26, lengthDelimited(1, "k")) + lengthDelimited(26, lengthDelimited(1, "k")),
       false},
      {"text that is not UTF-8", lengthDelimited(1, "\xc0\xaf"), false},
      {"a map key that is not UTF-8", lengthDelimited(26, lengthDelimited(1, "\xff")), false},
      {"a list element that is not UTF-8", lengthDelimited(20, "ok") + lengthDelimited(20, "\xed\xa0\x80"), false},
      {"bytes need not be UTF-8", lengthDelimited(15, "\xff\x00"s), true},
      {"cut short", lengthDelimited(1, "abc").substr(0, 3), false},
      {"field number zero", tag(0, 0) + varint(1), false},
      {"a group", tag(95, 3) + tag(95, 4), false},
      {"packed numbers cut short", lengthDelimited(24, "\x01\x02\x03"), false},
  };
  // Two things are checked per row: `agrees` reports differing text itself, and this comparison
  // reports a wire taken or handed back against expectation. One printer serves all rows, so a
  // refusal must not disturb the rows after it.
  for (const auto& c : cases) EXPECT_EQ(agrees(*printer, Everything::default_instance(), c.wire, c.name), c.printed) << c.name;
}

// Random messages of every field kind, then changed on the wire: joined
// with another (the decoder merges), with unknown fields, bad text, cut or
// with a byte changed. What the printer takes it must print as the encoder
// prints the decoded message; valid messages it must take.
class Fuzz {
 public:
  // The seed fixes the whole run, so a failing index can be reproduced with the same standard
  // library; the distributions may differ between implementations. Adding, removing or reordering
  // a draw changes everything generated after it.
  explicit Fuzz(unsigned seed) : rng_(seed) {}

  // Goes through the generated setters, so a singular field or a map key cannot end up on the wire
  // twice, and text fields get valid UTF-8. The random test relies on this when it requires every
  // such message to be printed.
  Everything message() {
    Everything m;
    if (coin()) m.set_z_last_number_one(text());
    if (coin()) m.set_display_name(text());
    // The cast keeps the low 32 bits, so 0xffffffff becomes -1 and 0x8000000000000000 becomes 0.
    if (coin()) m.set_int32_value(static_cast<std::int32_t>(number()));
    if (coin()) m.set_int64_value(static_cast<std::int64_t>(number()));
    if (coin()) m.set_uint32_value(static_cast<std::uint32_t>(number()));
    if (coin()) m.set_uint64_value(number());
    if (coin()) m.set_sint32_value(static_cast<std::int32_t>(number()));
    if (coin()) m.set_sint64_value(static_cast<std::int64_t>(number()));
    if (coin()) m.set_fixed32_value(static_cast<std::uint32_t>(number()));
    if (coin()) m.set_fixed64_value(number());
    if (coin()) m.set_sfixed32_value(static_cast<std::int32_t>(number()));
    if (coin()) m.set_sfixed64_value(static_cast<std::int64_t>(number()));
    if (coin()) m.set_flag(coin());
    if (coin()) m.set_ratio(real());
    if (coin()) m.set_fraction(static_cast<float>(real()));
    // The suffix makes the blob invalid as UTF-8 and ends it with a NUL, which a bytes field may
    // carry.
    if (coin()) m.set_blob(text() + "\xff\x00"s);
    if (coin()) m.set_phase(enumValue());
    if (coin()) m.set_future_phase(enumValue());
    if (coin()) *m.mutable_meta() = meta();
    // Marks the submessage as present without setting anything in it, a different state from
    // leaving it out.
    if (coin()) m.mutable_empty_meta();
    for (int i = pick(4); i > 0; --i) m.add_tags(text());
    for (int i = pick(4); i > 0; --i) m.add_counts(static_cast<std::int64_t>(number()));
    for (int i = pick(3); i > 0; --i) *m.add_items() = meta();
    for (int i = pick(4); i > 0; --i) m.add_phases(enumValue());
    for (int i = pick(3); i > 0; --i) m.add_samples(real());
    for (int i = pick(3); i > 0; --i) m.add_float_samples(static_cast<float>(real()));
    // Up to three assignments; a key drawn again replaces the earlier value, so the map may end up
    // smaller.
    for (int i = pick(4); i > 0; --i) (*m.mutable_labels())[text()] = text();
    for (int i = pick(4); i > 0; --i) (*m.mutable_by_number())[static_cast<std::int32_t>(number())] = text();
    for (int i = pick(2); i > 0; --i) (*m.mutable_by_flag())[coin()] = text();
    for (int i = pick(3); i > 0; --i) (*m.mutable_by_id())[number()] = meta();
    // When the field is set at all, half the time it is set to exactly zero, so explicit presence
    // with a default value comes up often.
    if (coin()) m.set_optional_zero(coin() ? 0 : static_cast<std::int32_t>(number()));
    if (coin()) m.set_optional_unset(coin() ? "" : text());
    if (coin()) m.set_choice_text(text());
    if (coin()) m.set_choice_number(static_cast<std::int32_t>(number()));
    if (coin()) m.set_escapes(text());
    if (coin()) m.set_unset_number(0);
    if (coin()) m.set_renamed(text());
    return m;
  }

  // `wire` changed in one of several ways, or not at all.
  std::string change(std::string wire) {
    // Cases 0 to 5 each change the wire in their own way; 6, 7 and 8 fall to the default, so about
    // a third come back unchanged.
    switch (pick(9)) {
      case 0: return wire + message().SerializeAsString();
      case 1: return wire + tag(100 + pick(50), 0) + varint(number()) + lengthDelimited(300, text());
      // Field numbers 1 to 40 are hit whatever type they are declared with, so the bytes may land
      // as text, as a packed run or under the wrong wire type.
      case 2: return wire + lengthDelimited(1 + pick(40), badText());
      // The `+ 1` lets the cut fall anywhere from nothing left to the full length.
      case 3: return wire.substr(0, static_cast<std::size_t>(pick(static_cast<int>(wire.size()) + 1)));
      case 4:
        // The mask is 1 to 255, never zero, so the byte really changes. An empty wire is skipped
        // because `pick(0)` would ask for the invalid range 0 to -1.
        if (!wire.empty()) wire[static_cast<std::size_t>(pick(static_cast<int>(wire.size())))] ^= static_cast<char>(1 + pick(255));
        return wire;
      case 5: return lengthDelimited(26, lengthDelimited(1, badText())) + wire;
      default: return wire;
    }
  }

  bool coin() { return pick(2) == 1; }
  // Both bounds are inclusive, giving 0 to n - 1; `n` must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string text() {
    static const std::string kTexts[] = {"",           "a",        "plain words", "q\" \\ \t\n\r\b\f\x01\x1f\x7f",
                                         "\u65e5\u672c \u00e9", "\u2028\u2029", std::string(200, 'x'), "\U0001F600",
                                         "\0nul"s};
    return kTexts[pick(std::size(kTexts))];
  }
  std::string badText() {
    // One entry starts with the valid text `ok`, so checking only the first bytes would miss it.
    static const std::string kBad[] = {"\xc0\xaf", "\xff", "\xed\xa0\x80", "ok\xe2\x82", "\x80"};
    return kBad[pick(std::size(kBad))];
  }
  std::uint64_t number() {
    // Edges where encodings change: 127 and 128 are the last one-byte and first two-byte varints,
    // the next values straddle the 32-bit limits, and 2^53 + 1 is the first whole number a double
    // cannot hold. The other half of the draws span the full 64-bit range.
    static const std::uint64_t kNumbers[] = {0, 1, 2, 127, 128, 0x7fffffff, 0x80000000, 0xffffffff,
                                              (1ull << 53) + 1, 0x7fffffffffffffff, 0x8000000000000000, ~0ull};
    return coin() ? kNumbers[pick(std::size(kNumbers))] : std::uniform_int_distribution<std::uint64_t>()(rng_);
  }
  double real() {
    // NaN and the infinities have no JSON number form. Since results are compared as text, NaN
    // being unequal to itself does no harm.
    static const double kReals[] = {0.0, -0.0, 1.5, 0.1, -2.5e-7, 1e21, 123456789.125,
                                    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                                    3.4028235e38};
    return kReals[pick(std::size(kReals))];
  }
  Phase enumValue() {
    // 42 and -5 exercise values outside the small ones; a negative enum value takes ten bytes on
    // the wire.
    static const int kValues[] = {0, 1, 2, 42, -5};
    return static_cast<Phase>(kValues[pick(std::size(kValues))]);
  }
  Meta meta() {
    Meta m;
    if (coin()) m.set_name(text());
    if (coin()) m.set_namespace_(text());
    return m;
  }

  // Shared by all the helpers, so the order in which they are called decides what each one draws.
  std::mt19937 rng_;
};

TEST(WireJSON, RandomMessagesAsTheEncoderPrintsThem) {
  auto printer = WireJSON::forType(Everything::descriptor());
  ASSERT_NE(printer, nullptr);
  Fuzz fuzz(20261218);
  int changedPrinted = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string wire = fuzz.message().SerializeAsString();
    EXPECT_TRUE(agrees(*printer, Everything::default_instance(), wire, "message " + std::to_string(i)))
        << "a valid message was handed back: " << i;
    // The count is not checked per wire, because a change may or may not leave something the
    // printer takes. Agreement is still enforced whenever it prints.
    changedPrinted += agrees(*printer, Everything::default_instance(), fuzz.change(wire), "changed " + std::to_string(i));
  }
  // Guards against an empty success, where every changed wire is handed back and nothing gets
  // compared.
  EXPECT_GT(changedPrinted, 0);
}

TEST(WireJSON, TypesItLeavesToReflection) {
  // A null result means the type is refused as a whole, before any wire is seen, which is why the
  // other tests assert non-null before using the printer.
  EXPECT_EQ(WireJSON::forType(kelvotest::output::WellKnown::descriptor()), nullptr);
  EXPECT_EQ(WireJSON::forType(google::protobuf::FileDescriptorProto::descriptor()), nullptr);  // proto2
  EXPECT_NE(WireJSON::forType(kelvo::v1::ListBotsResponse::descriptor()), nullptr);
}

}  // namespace
}  // namespace kelvo::output
