// A list answer printed from its wire form, one record at a time, reads
// byte for byte as the same answer decoded whole and printed.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kelvo/v1/api.pb.h"
#include "output/print.h"
#include "output/wire_records.h"
#include "output_fixture.pb.h"

namespace kelvo::output {
namespace {

using namespace std::string_literals;
namespace v1 = kelvo::v1;
using kelvotest::output::EverythingList;
using kelvotest::output::Listing;

// What PrintProto prints for `body` decoded whole, and what PrintListBody
// prints from the body itself.
struct Printed {
  std::string whole;
  std::string streamed;
};

Printed printBoth(const google::protobuf::Message& prototype, const std::string& body, std::string_view format,
                  const JSONOptions& options = {}) {
  std::unique_ptr<google::protobuf::Message> decoded(prototype.New());
  EXPECT_TRUE(decoded->ParseFromString(body));
  std::ostringstream whole, streamed;
  auto w = PrintProto(whole, *decoded, format, options);
  EXPECT_TRUE(w) << w.error().text();
  auto s = PrintListBody(streamed, prototype.GetDescriptor(), body, format, options);
  EXPECT_TRUE(s) << s.error().text();
  return {whole.str(), streamed.str()};
}

v1::Bot richBot(int i) {
  v1::Bot b;
  const std::string n = std::to_string(i);
  b.mutable_meta()->set_name("bot-" + n);
  b.mutable_meta()->set_namespace_("ns-" + n);
  b.mutable_meta()->set_display_name("Bot \u2116" + n + " \"night\" \\ \t\n\x01 \u263e");
  b.mutable_meta()->set_uid("0b8f4a4e-6b8e-4c63-9d2a-" + std::string(12 - n.size(), '0') + n);
  b.set_phase("Running");
  b.set_service_url("https://bot-" + n + ".example.test/a?b=1&c=<2>");
  b.set_last_backup_time("2026-12-17T08:00:00Z");
  b.set_chart_name("kelvo-bot");
  b.set_chart_version("1.4.2");
  b.set_latest_chart_version("1.5.0");
  for (const char* a : {"zeta", "alpha", "mcp proxy", "\u00e9t\u00e9"}) {
    (*b.mutable_addon_statuses())[a] = std::string("state of ") + a + " \"x\"";
    auto* as = b.add_addons();
    as->set_name(a);
    as->set_superuser(i % 2 == 0);
  }
  auto* port = b.add_exposed_ports();
  port->set_port(8443);
  port->mutable_auth()->mutable_basic()->set_username("ops");
  b.add_allowed_fqdns()->set_destination("*.example.test");
  b.set_learning_mode(i % 3 == 0);
  b.set_memory_limit_gib(static_cast<uint32_t>(i));
  b.mutable_helm_release_health()->set_message(std::string(300, 'm'));
  b.mutable_allocation()->set_cpu("1");
  return b;
}

std::string botsBody(int n) {
  v1::ListBotsResponse list;
  for (int i = 0; i < n; ++i) *list.add_bots() = richBot(i);
  return list.SerializeAsString();
}

TEST(PrintListBody, ReadsAsTheWholeAnswerPrinted) {
  // Unknown fields, at the top and inside a record, are kept aside unprinted
  // by both; the list field may come in several runs between them.
  const std::string unknownTop = "\xf8\x06\x01"s;         // field 111, varint 1
  v1::Bot withUnknown = richBot(7);
  withUnknown.GetReflection()->MutableUnknownFields(&withUnknown)->AddVarint(99, 5);
  v1::ListBotsResponse one;
  *one.add_bots() = withUnknown;
  const struct {
    std::string name;
    std::string body;
  } cases[] = {
      {"no records", ""},
      {"only unknown fields", unknownTop},
      {"one record", botsBody(1)},
      // Well past the 64 KiB the JSON is written out in.
      {"many records", botsBody(400)},
      {"unknown fields between records", botsBody(2) + unknownTop + one.SerializeAsString() + unknownTop + botsBody(1)},
  };
  for (const auto& c : cases) {
    for (const char* format : {"json", "table", "yaml"}) {
      const Printed p = printBoth(v1::ListBotsResponse::default_instance(), c.body, format);
      EXPECT_EQ(p.streamed, p.whole) << c.name << ", " << format;
    }
  }
}

TEST(PrintListBody, EveryFieldKindAndOtherLayouts) {
  kelvotest::output::Everything e;
  e.set_display_name("\u65e5\u672c \u00e9");
  e.set_int64_value(-7);
  e.set_uint64_value(18446744073709551615ull);
  e.set_ratio(0.1);
  e.set_blob("\x00\xff"s);
  e.set_future_phase(static_cast<kelvotest::output::Phase>(42));
  for (const char* k : {"b", "a", "10", "9"}) (*e.mutable_labels())[k] = k;
  (*e.mutable_by_number())[10] = "ten";
  (*e.mutable_by_number())[-1] = "minus one";
  e.mutable_empty_meta();
  e.set_escapes("q\" \b\f\n\r\t \x01\x1f\x00 \x7f \u2028"s);
  EverythingList list;
  *list.add_records() = e;
  list.add_records();
  *list.add_records() = e;
  const std::string body = list.SerializeAsString();
  for (const char* format : {"json", "table"}) {
    const Printed p = printBoth(EverythingList::default_instance(), body, format);
    EXPECT_EQ(p.streamed, p.whole) << format;
  }
  // Printed with every field, and drawn by a layout of the whole message:
  // both decode the list whole first, and print the same.
  JSONOptions all;
  all.emitUnpopulatedTypes = {"kelvotest.output.EverythingList"};
  const Printed p = printBoth(EverythingList::default_instance(), body, "json", all);
  EXPECT_EQ(p.streamed, p.whole);
  v1::ListBackupsResponse backups;
  backups.add_backups()->mutable_meta()->set_name("a");
  const Printed t = printBoth(v1::ListBackupsResponse::default_instance(), backups.SerializeAsString(), "table");
  EXPECT_EQ(t.streamed, t.whole);
  EXPECT_TRUE(t.whole.starts_with("NAME   NAMESPACE")) << t.whole;
}

TEST(PrintListBody, ABodyThatDoesNotDecodeIsAnError) {
  // Callers check the body first; a record that still fails is reported,
  // not skipped.
  const std::string body = botsBody(1) + "\x0a\x05\x01"s;
  for (const char* format : {"json", "table"}) {
    std::ostringstream out;
    auto r = PrintListBody(out, v1::ListBotsResponse::descriptor(), body, format);
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error().text(),
              "internal: unmarshal into kelvo.v1.ListBotsResponse: proto: cannot parse invalid wire-format data");
  }
}

TEST(ListField, OnlyAListOfRecordsHasOne) {
  EXPECT_NE(listField(v1::ListBotsResponse::descriptor()), nullptr);
  EXPECT_NE(listField(Listing::descriptor()), nullptr);
  EXPECT_EQ(listField(v1::GetBotResponse::descriptor()), nullptr);   // one record, not a list
  EXPECT_EQ(listField(v1::Bot::descriptor()), nullptr);              // many fields
  EXPECT_EQ(listField(nullptr), nullptr);
}

}  // namespace
}  // namespace kelvo::output
