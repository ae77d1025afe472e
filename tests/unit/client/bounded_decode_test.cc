// An answer's decoded size is bounded, not only its bytes: the estimate made
// before parsing never falls below what the parse really takes, and an
// answer over the limit is refused before anything is built.

#include "client/bounded_decode.h"

#include <random>

#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

#include "core/utf8.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::client {
namespace {

namespace v1 = kelvo::v1;

// `n` empty entries of the first repeated message field: two bytes each.
std::string emptyEntries(size_t n) {
  std::string body(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) body[2 * i] = '\x0a';
  return body;
}

TEST(BoundedDecode, TheEstimateCoversWhatTheParserBuilds) {
  v1::ListBotsResponse named;
  for (int i = 0; i < 50; ++i) named.add_bots()->mutable_meta()->set_name("bot-" + std::to_string(i));
  // Unknown fields are kept by the parser too: a thousand one-byte varints.
  std::string unknown;
  for (int i = 0; i < 1000; ++i) unknown += std::string("\xf8\x06\x01", 3);  // field 111, varint 1
  const struct {
    std::string name;
    std::string body;
  } cases[] = {
      {"empty entries", emptyEntries(1000)},
      {"named entries", named.SerializeAsString()},
      {"unknown fields", unknown},
  };
  for (const auto& c : cases) {
    v1::ListBotsResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.body)) << c.name;
    auto estimate = decodedSize(parsed, c.body, kMaxDecodedBytes);
    ASSERT_TRUE(estimate) << c.name;
    EXPECT_GE(*estimate, parsed.SpaceUsedLong()) << c.name;
    EXPECT_FALSE(decodedSize(parsed, c.body, *estimate - 1)) << c.name;
  }
}

TEST(BoundedDecode, MapsAreCountedToo) {
  v1::ListAddonSourcesResponse sources;
  auto* params = sources.add_sources()->mutable_parameters();
  for (int i = 0; i < 200; ++i) (*params)["param-" + std::to_string(i)].set_description("a parameter");
  const std::string body = sources.SerializeAsString();
  v1::ListAddonSourcesResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(body));
  auto estimate = decodedSize(parsed, body, kMaxDecodedBytes);
  ASSERT_TRUE(estimate);
  EXPECT_GE(*estimate, parsed.SpaceUsedLong());
  v1::ListAddonSourcesResponse out;
  ASSERT_TRUE(decodeBounded(body, out));
  EXPECT_EQ(out.sources(0).parameters_size(), 200);
}

// The heap is grown ahead of a large answer (its estimate past 8 MiB); the
// answer still decodes whole.
TEST(BoundedDecode, ALargeAnswerDecodesWhole) {
  const std::string body = emptyEntries(50'000);
  v1::ListBotsResponse out;
  ASSERT_GE(decodedSize(out, body, kMaxDecodedBytes).value_or(0), std::size_t{8} << 20);
  ASSERT_TRUE(decodeBounded(body, out));
  EXPECT_EQ(out.bots_size(), 50'000);
  EXPECT_EQ(out.SerializeAsString(), body);
}

TEST(BoundedDecode, AnAnswerWithinTheBodyCapButHugeDecodedIsRefused) {
  // 16 MB, a quarter of the body cap, that would be 8 million bots.
  v1::ListBotsResponse out;
  auto r = decodeBounded(emptyEntries(8'000'000), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::ResourceExhausted);
  EXPECT_EQ(r.error().text(),
            "resource_exhausted: unmarshal into kelvo.v1.ListBotsResponse: the answer would take more than 512 MiB of "
            "memory");
  EXPECT_EQ(out.bots_size(), 0);
}

TEST(BoundedDecode, BadWireDataIsStillTheParsersRefusal) {
  v1::ListBotsResponse out;
  auto r = decodeBounded(std::string("\x0a\x05\x01", 3), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Internal);
  EXPECT_EQ(r.error().text(),
            "internal: unmarshal into kelvo.v1.ListBotsResponse: proto: cannot parse invalid wire-format data");
}

// The walk's text check stands in for the parser's: a text it passes that
// the parser refuses would be printed from an answer decoding refuses. Every
// lead byte and every second byte, with the edges of each later byte's
// ranges, after seven ASCII bytes (the check reads eight at a time).
TEST(BoundedDecode, TheTextCheckAcceptsExactlyWhatTheParserAccepts) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::string s = "abcdefg____z";
  int mismatches = 0;
  std::string first;
  for (int b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (int b1 = 0; b1 <= 0xFF; ++b1) {
      for (unsigned char b2 : edges) {
        for (unsigned char b3 : edges) {
          s[7] = static_cast<char>(b0), s[8] = static_cast<char>(b1);
          s[9] = static_cast<char>(b2), s[10] = static_cast<char>(b3);
          if (utf8::valid(s) == google::protobuf::internal::IsStructurallyValidUTF8(s.data(), static_cast<int>(s.size())))
            continue;
          if (mismatches++ == 0) first = s.substr(7, 4);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first: " << testing::PrintToString(first);
}

// A list checked one record at a time is accepted and refused exactly as
// when it is decoded whole, with the same errors.
TEST(CheckListBounded, AgreesWithDecodingWhole) {
  v1::ListBotsResponse list;
  for (int i = 0; i < 3; ++i) {
    v1::Bot* b = list.add_bots();
    b->mutable_meta()->set_name("bot-" + std::to_string(i));
    (*b->mutable_addon_statuses())["git-proxy"] = "Ready \u2713";
    b->add_exposed_ports()->mutable_auth()->mutable_basic()->set_username("ops");
  }
  const std::string good = list.SerializeAsString();
  v1::Bot badText;
  badText.set_phase("\xed\xa0\x80");  // a UTF-16 surrogate: not UTF-8
  v1::ListBotsResponse withBadText;
  *withBadText.add_bots() = badText;
  std::string badMapKey = good;
  const std::size_t key = badMapKey.find("git-proxy");
  badMapKey[key] = '\xff';
  const struct {
    std::string name;
    std::string body;
  } cases[] = {
      {"a list", good},
      {"empty", ""},
      {"unknown fields around records", std::string("\xf8\x06\x01", 3) + good + std::string("\x15\x01\x02\x03\x04", 5)},
      {"the list field as a number", std::string("\x08\x01", 2) + good},
      {"cut inside a record", good.substr(0, good.size() - 3)},
      {"cut inside a length", good + "\x0a"},
      {"a record longer than the body", good + std::string("\x0a\x7f\x01", 3)},
      {"tag 0", good + std::string("\x00", 1)},
      {"a group's end at the top", good + "\x0c"},
      {"invalid UTF-8 in a record", withBadText.SerializeAsString()},
      {"invalid UTF-8 in a map key", badMapKey},
      {"a bad field inside a record", std::string("\x0a\x02\x12\x05", 4)},
      {"too large once decoded", emptyEntries(8'000'000)},
  };
  for (const auto& c : cases) {
    v1::ListBotsResponse whole;
    const Result<void> decoded = decodeBounded(c.body, whole);
    const Result<void> checked = checkListBounded(c.body, v1::ListBotsResponse::descriptor());
    ASSERT_EQ(checked.has_value(), decoded.has_value()) << c.name;
    if (!decoded) {
      EXPECT_EQ(checked.error().text(), decoded.error().text()) << c.name;
      EXPECT_EQ(checked.error().code(), decoded.error().code()) << c.name;
    }
  }
}

// Damage of every kind to a listing of full records (bytes changed, added,
// dropped, overlong varints, a group, a cut): a list checked record by
// record is still accepted and refused exactly as when it is decoded whole,
// which it could not be if the walk were ever sure of data the parser
// refuses; and whatever decodes takes no more than the walk counted.
TEST(CheckListBounded, AgreesWithDecodingWholeUnderRandomDamage) {
  v1::ListBotsResponse list;
  for (int i = 0; i < 4; ++i) {
    v1::Bot* b = list.add_bots();
    b->mutable_meta()->set_name("bot-" + std::to_string(i));
    b->mutable_meta()->set_display_name("Support bot \u2116" + std::to_string(i) + " \u2014 \"night\"");
    (*b->mutable_addon_statuses())["git-proxy"] = "Ready \u2713";
    (*b->mutable_addon_statuses())["mcpproxy"] = "Degraded";
    b->add_exposed_ports()->mutable_auth()->mutable_basic()->set_username("ops");
    b->add_allowed_fqdns()->set_description("raw files \u00abtools\u00bb");
    b->set_learning_mode(i % 2 == 0);
    b->set_memory_limit_gib(static_cast<uint32_t>(i) * 300);
    b->mutable_allocation()->set_cpu("500m");
  }
  // Unknown fields of every wire type, a group among them, around the records.
  const std::string unknown("\xf8\x06\x96\x01\x81\x07\x01\x02\x03\x04\x05\x06\x07\x08"
                            "\x8a\x07\x02hi\x95\x07\x01\x02\x03\x04\x9b\x07\xf8\x06\x01\x9c\x07",
                            32);
  const std::string good = unknown + list.SerializeAsString() + unknown;
  ASSERT_TRUE(checkListBounded(good, v1::ListBotsResponse::descriptor()));
  std::mt19937 random(20261218);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string body = good;
    for (int damage = below(4) == 0 ? 2 : 1; damage > 0 && !body.empty(); --damage) {
      const std::size_t at = below(body.size());
      switch (below(6)) {
        case 0: body[at] = static_cast<char>(below(256)); break;
        case 1: body.insert(at, 1, static_cast<char>(below(256))); break;
        case 2: body.erase(at, 1 + below(4)); break;
        case 3: body.insert(at, std::string(1 + below(6), '\x80')); break;  // an overlong varint
        case 4: body.resize(at); break;
        case 5: body[at] = static_cast<char>(body[at] ^ (1 << below(8))); break;
      }
    }
    v1::ListBotsResponse whole;
    const Result<void> decoded = decodeBounded(body, whole);
    const Result<void> checked = checkListBounded(body, v1::ListBotsResponse::descriptor());
    ASSERT_EQ(checked.has_value(), decoded.has_value()) << "round " << round << ": " << testing::PrintToString(body);
    if (!decoded) continue;
    ++accepted;
    const auto estimate = decodedSize(whole, body, kMaxDecodedBytes);
    ASSERT_TRUE(estimate);
    EXPECT_GE(*estimate, whole.SpaceUsedLong()) << "round " << round;
  }
  // Both kinds of answer were tried.
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 3900);
}

}  // namespace
}  // namespace kelvo::client
