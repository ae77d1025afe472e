/*
 * Checks how PrintProto chooses between an aligned table and indented JSON, and how it reports
 * failures. The tests build small messages, send them to a string stream and compare the text, so
 * spacing and the final newline count. Failure cases use either a field the encoder refuses or a
 * stream without a buffer. The last test drives PrintAlignedRows directly with plain strings, with
 * no message involved.
 */
#include "output/print.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kelvo/v1/api.pb.h"
#include "output_fixture.pb.h"

namespace kelvo::output {
namespace {

using kelvotest::output::AuthorizationCheck;
using kelvotest::output::Everything;
using kelvotest::output::Listing;

Listing listing() {
  Listing m;
  auto* a = m.add_items();
  a->set_name("a");
  a->set_namespace_("default");
  auto* b = m.add_items();
  b->set_name("longer-name");
  b->set_namespace_("ns");
  return m;
}

std::string print(const google::protobuf::Message& m, std::string_view format) {
  std::ostringstream out;
  auto res = PrintProto(out, m, format);
  EXPECT_TRUE(res.has_value()) << res.error().text();
  return out.str();
}

TEST(PrintProto, TableFormatsInAnyCaseUseTheLayout) {
  kelvo::v1::ListBackupsResponse backups;
  auto* b = backups.add_backups();
  b->mutable_meta()->set_name("nightly");
  b->set_phase("Completed");
  // Column widths come from the longest cell plus three spaces: nightly has 7 characters, so NAME
  // fills 10. The empty NAMESPACE cell still takes 9 + 3 = 12, which puts 15 spaces between
  // nightly and Completed.
  const std::string table = "NAME      NAMESPACE   PHASE       COMPLETION TIME   ADDON ID\nnightly               Completed                     \n";
  for (const char* format : {"table", "TABLE", "Text", "tExT"}) EXPECT_EQ(print(backups, format), table) << format;
}

TEST(PrintProto, EveryOtherFormatPrintsJSON) {
  const std::string json =
      "{\n  \"items\": [\n    {\n      \"name\": \"a\",\n      \"namespace\": \"default\"\n    },\n"
      "    {\n      \"name\": \"longer-name\",\n      \"namespace\": \"ns\"\n    }\n  ]\n}\n";
  // The format name must match as a whole: neither the longer word nor the one with a leading
  // space counts as table, and an unknown or empty name is no error.
  for (const char* format : {"json", "JSON", "yaml", "", "tables", " table"})
    EXPECT_EQ(print(listing(), format), json) << format;
}

TEST(PrintProto, TypeWithoutLayoutPrintsJSONForTables) {
  Everything m;
  m.set_display_name("x");
  EXPECT_EQ(print(m, "table"), "{\n  \"displayName\": \"x\"\n}\n");
  EXPECT_EQ(print(Everything{}, "json"), "{}\n");
}

TEST(PrintProto, EmitUnpopulatedTypesReachTheEncoder) {
  std::ostringstream out;
  const JSONOptions options{.emitUnpopulatedTypes = {"kelvotest.output.AuthorizationCheck"}};
  ASSERT_TRUE(PrintProto(out, AuthorizationCheck{}, "json", options).has_value());
  EXPECT_TRUE(out.str().starts_with("{\n  \"allowed\": false,\n  \"errorCode\": \"\",")) << out.str();
  EXPECT_TRUE(out.str().ends_with("  \"blob\": \"\"\n}\n")) << out.str();
}

TEST(PrintProto, EncodingFailurePrintsNothing) {
  Everything m;
  m.set_display_name("fine");
  m.add_tags("\xc0\xaf");  // overlong "/"
  std::ostringstream out;
  auto res = PrintProto(out, m, "json");
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().text(), "proto: field kelvotest.output.Everything.tags contains invalid UTF-8");
  // The display name set first is valid, so an encoder that streamed its output could have written
  // it already. The text has to be complete before the stream is touched.
  EXPECT_EQ(out.str(), "");
}

TEST(PrintProto, LayoutErrorIsReturned) {
  // A stream with a null buffer has its bad bit set from construction, so even the header of an
  // empty response cannot be written.
  std::ostream broken(nullptr);
  auto res = PrintProto(broken, kelvo::v1::WhoAmIResponse{}, "table");
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().text().starts_with("write /dev/stdout: ")) << res.error().text();
}

TEST(PrintProto, WriteFailureIsReturned) {
  std::ostream broken(nullptr);
  auto res = PrintProto(broken, Everything{}, "json");
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().text().starts_with("write /dev/stdout: ")) << res.error().text();
}

TEST(PrintAlignedRows, HeaderAndRows) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::string want;
  };
  // In the one-cell case, the short row splits the others into two blocks that are measured apart:
  // K takes 1 + 3 = 4 columns above it, kk takes 2 + 3 = 5 below.
  const std::vector<Case> cases = {
      {"header and rows",
       {"CURRENT", "NAME", "CLUSTER"},
       {{"*", "dev", "http://127.0.0.1:8470"}, {"", "production-eu", "https://api.kelvo.dev"}},
       "CURRENT   NAME            CLUSTER\n"
       "*         dev             http://127.0.0.1:8470\n"
       "          production-eu   https://api.kelvo.dev\n"},
      {"rows without header", {}, {{"a", "b"}, {"ccc", "d"}}, "a     b\nccc   d\n"},
      {"header without rows", {"A", "B"}, {}, "A   B\n"},
      {"a row of one cell ends the block", {"K", "V"}, {{"only"}, {"kk", "v"}}, "K   V\nonly\nkk   v\n"},
      {"nothing at all", {}, {}, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ASSERT_TRUE(PrintAlignedRows(out, c.headers, c.rows).has_value()) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::output
