// Checks the compiled schema against the wire contract recorded in the .tsv
// files beside this test, in both directions: every recorded field, enum value
// and procedure must exist exactly as recorded, and nothing that is not
// recorded may exist. A renumbered or retyped field breaks the platform
// silently, so this is the one place that catches it.

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "kelvo/v1/admin.pb.h"
#include "kelvo/v1/api.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::ServiceDescriptor;

constexpr std::string_view kPackage = "kelvo.v1";
// The tests look at nothing but these files, so a .proto added to the package must be added here
// too; until then its messages and enums are neither matched nor reported as unrecorded.
const std::vector<std::string> kFiles = {"kelvo/v1/common.proto", "kelvo/v1/mcpproxy.proto",
                                         "kelvo/v1/api.proto", "kelvo/v1/admin.proto"};

// Rows of a tab-separated file beside this test (found through the source
// tree CTest names), without its header line.
std::vector<std::vector<std::string>> readTable(const std::string& name, size_t columns) {
  // With the variable unset the path becomes "./tests/unit/proto/<name>", which resolves only when
  // the test runs from the root of the source tree.
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/unit/proto/" + name);
  EXPECT_TRUE(in) << "cannot open " << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  // The first line is dropped without a look at it, so a table that lost its header also loses its
  // first record, which then shows up as unrecorded.
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    // Splitting with getline yields no cell after a final tab: "a\tb\t" gives two cells, not
    // three. A row whose last column is empty therefore fails the count below.
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    // A row of the wrong width is reported and left out, so callers may index row[0] up to
    // row[columns - 1] without checking.
    EXPECT_EQ(cells.size(), columns) << name << ": " << line;
    if (cells.size() == columns) rows.push_back(cells);
  }
  // With no rows the loops over recorded entries would pass without comparing anything, so an
  // empty table is a failure in itself.
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

// Types of the package are recorded by their short name; anything from another
// package keeps its full name so that it can never match.
std::string shortName(const std::string& full) {
  // The trailing dot makes the prefix end at a package boundary: "kelvo.v1.Bot" becomes "Bot",
  // while a name in "kelvo.v1beta" stays whole.
  std::string prefix = std::string(kPackage) + ".";
  return full.starts_with(prefix) ? full.substr(prefix.size()) : full;
}

// Spells a field's type the way the table does: messages and enums by name through shortName,
// scalars by their proto keyword. For map fields shapeOf calls it on the key and the value
// separately.
std::string typeOf(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return shortName(f->message_type()->full_name());
    case FieldDescriptor::TYPE_ENUM:
      return shortName(f->enum_type()->full_name());
    default:
      return f->type_name();  // "int64", "sint64", "fixed64", ... stay distinct
  }
}

// What the contract fixes about a field apart from its number. The members stand in the order of
// the last three columns of schema_fields.tsv, and FieldsMatchBothWays fills them by position, so
// reordering them would mix up the columns.
struct FieldShape {
  std::string name, label, type;
  bool operator==(const FieldShape&) const = default;
};

// Lets a failed EXPECT_EQ print both shapes in readable form, such as "optional string name",
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const FieldShape& s) {
  return os << s.label << " " << s.type << " " << s.name;
}

// The order of the checks matters. A map field also counts as repeated, with a generated entry
// message as its type, so it must be caught first; map<string, int64> gives label "map" and type
// "string,int64". An optional proto3 field sits in a synthetic oneof, which
// real_containing_oneof() ignores, so it falls through to "optional".
FieldShape shapeOf(const FieldDescriptor* f) {
  if (f->is_map()) {
    const Descriptor* entry = f->message_type();
    return {f->name(), "map", typeOf(entry->map_key()) + "," + typeOf(entry->map_value())};
  }
  if (f->is_repeated()) return {f->name(), "repeated", typeOf(f)};
  if (f->real_containing_oneof() != nullptr) return {f->name(), "oneof", typeOf(f)};
  if (f->has_optional_keyword()) return {f->name(), "optional", typeOf(f)};
  return {f->name(), "singular", typeOf(f)};
}

// Drops underscores and raises the character after them, so "max_bots" gives "maxBots". The flag
// is spent on the next character even when that is a digit: "a_1b" gives "a1b", not "a1B".
std::string lowerCamel(const std::string& name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

// Reports each difference on its own line rather than one unreadable diff.
void expectSame(const std::map<std::string, std::string>& compiled,
                const std::map<std::string, std::string>& recorded, std::string_view what) {
  // This pass finds missing keys and wrong values; the second one needs to look for nothing but
  // extra keys, as shared keys have had their values compared here.
  for (const auto& [key, want] : recorded) {
    auto it = compiled.find(key);
    if (it == compiled.end())
      ADD_FAILURE() << "missing " << what << " " << key;
    else
      EXPECT_EQ(it->second, want) << what << " " << key;
  }
  for (const auto& [key, got] : compiled)
    EXPECT_TRUE(recorded.contains(key)) << "unrecorded " << what << " " << key << " = " << got;
}

// Gives the tests the descriptors of kFiles. They come from the generated code linked into this
// binary, so what is compared is the compiled schema and not the .proto text.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : kFiles) {
      // The generated pool knows just the files linked into the program and returns null for
      // others. The fatal assertion here keeps the test body from running, so the tests can use
      // files_ without null checks.
      const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(name);
      ASSERT_NE(file, nullptr) << name << " is not linked in";
      files_.push_back(file);
    }
  }

  // Every top-level message of the package by short name.
  std::map<std::string, const Descriptor*> messages() const {
    std::map<std::string, const Descriptor*> out;
    for (const FileDescriptor* file : files_)
      for (int i = 0; i < file->message_type_count(); ++i) {
        const Descriptor* d = file->message_type(i);
        // On a duplicate, emplace keeps the first descriptor and the failure names the second. The
        // key is the bare name, so equal names from two packages would collide as well.
        EXPECT_TRUE(out.emplace(d->name(), d).second) << d->name() << " declared twice";
      }
    return out;
  }

  // Borrowed pointers: the descriptors belong to the generated pool, which outlives the fixture.
  std::vector<const FileDescriptor*> files_;
};

TEST_F(SchemaTest, FilesAreProto3OfOnePackage) {
  for (const FileDescriptor* file : files_) {
    EXPECT_EQ(file->package(), kPackage) << file->name();
    // The presence rules checked in FieldsMatchBothWays are those of proto3, where a scalar
    // without the optional keyword has no presence.
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << file->name();
  }
}

TEST_F(SchemaTest, MessagesMatchBothWays) {
  std::set<std::string> recorded;
  for (const auto& row : readTable("schema_messages.tsv", 1)) recorded.insert(row[0]);
  std::set<std::string> compiled;
  for (const auto& [name, d] : messages()) {
    compiled.insert(name);
    // Only map entries may nest; the contract has no nested records or enums.
    for (int i = 0; i < d->nested_type_count(); ++i)
      EXPECT_TRUE(d->nested_type(i)->options().map_entry()) << d->nested_type(i)->full_name();
    // EnumsMatchBothWays walks top-level enums alone, so an enum nested in a message would go
    // unnoticed if it were not refused here.
    EXPECT_EQ(d->enum_type_count(), 0) << name;
    // Counts oneofs written in the schema. The synthetic ones that stand behind optional proto3
    // fields are left out, so optional fields remain allowed.
    EXPECT_EQ(d->real_oneof_decl_count(), 0) << name;
  }
  for (const auto& name : recorded) EXPECT_TRUE(compiled.contains(name)) << "missing message " << name;
  for (const auto& name : compiled) EXPECT_TRUE(recorded.contains(name)) << "unrecorded message " << name;
}

TEST_F(SchemaTest, FieldsMatchBothWays) {
  auto byName = messages();
  // Keyed by message name and field number, since the number is what identifies a field on the
  // wire.
  std::map<std::pair<std::string, int>, FieldShape> recorded;
  for (const auto& row : readTable("schema_fields.tsv", 5)) {
    // The columns are message, number, name, label and type. std::stoi throws on a cell that does
    // not start with a number, which ends the test as a failure.
    auto key = std::pair{row[0], std::stoi(row[1])};
    EXPECT_TRUE(recorded.emplace(key, FieldShape{row[2], row[3], row[4]}).second)
        << row[0] << " field " << row[1] << " recorded twice";
  }

  for (const auto& [key, want] : recorded) {
    const auto& [message, number] = key;
    auto it = byName.find(message);
    if (it == byName.end()) {
      ADD_FAILURE() << "missing message " << message;
      continue;
    }
    // Looking up by number tells the kinds of change apart: a renamed or retyped field fails the
    // shape comparison, while a renumbered one is reported as lacking under its old number and as
    // unrecorded under its new one.
    const FieldDescriptor* f = it->second->FindFieldByNumber(number);
    if (f == nullptr) {
      ADD_FAILURE() << message << " lacks field " << number << " (" << want << ")";
      continue;
    }
    EXPECT_EQ(shapeOf(f), want) << message << " field " << number;
    // Scalars without the optional keyword must not track presence: their zero
    // value is not encoded.
    if (want.label == "singular" && f->type() != FieldDescriptor::TYPE_MESSAGE) {
      EXPECT_FALSE(f->has_presence()) << message << "." << f->name();
    }
    // The printed JSON names follow the field names.
    EXPECT_EQ(f->json_name(), lowerCamel(f->name())) << message << "." << f->name();
  }

  // The way back checks for existence alone, because the shapes of recorded fields were compared
  // above.
  for (const auto& [name, d] : byName)
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      EXPECT_TRUE(recorded.contains({name, f->number()}))
          << "unrecorded field " << name << "." << f->name() << " = " << f->number();
    }
}

TEST_F(SchemaTest, EnumsMatchBothWays) {
  // Numbers stay text on both sides, so the table must write them as std::to_string does: "1"
  // matches, "01" does not.
  std::map<std::string, std::string> recorded;  // "Enum.VALUE" -> number
  for (const auto& row : readTable("schema_enums.tsv", 3))
    EXPECT_TRUE(recorded.emplace(row[0] + "." + row[1], row[2]).second) << row[1] << " recorded twice";

  std::map<std::string, std::string> compiled;
  for (const FileDescriptor* file : files_)
    for (int i = 0; i < file->enum_type_count(); ++i) {
      const EnumDescriptor* e = file->enum_type(i);
      // The key holds the value's name, so two names that share one number remain separate entries
      // and both have to be recorded.
      for (int v = 0; v < e->value_count(); ++v)
        compiled[e->name() + "." + e->value(v)->name()] = std::to_string(e->value(v)->number());
    }
  expectSame(compiled, recorded, "enum value");
}

TEST_F(SchemaTest, ProceduresMatchBothWays) {
  // A row becomes, for instance, "KelvoService/GetBot" -> "GetBotRequest -> GetBotResponse", so a
  // changed request or response type shows up as a differing value.
  std::map<std::string, std::string> recorded;  // "Service/Method" -> "Request -> Response"
  for (const auto& row : readTable("schema_procedures.tsv", 4))
    EXPECT_TRUE(recorded.emplace(row[0] + "/" + row[1], row[2] + " -> " + row[3]).second)
        << row[1] << " recorded twice";

  std::map<std::string, std::string> compiled;
  for (const FileDescriptor* file : files_)
    for (int s = 0; s < file->service_count(); ++s) {
      const ServiceDescriptor* svc = file->service(s);
      for (int m = 0; m < svc->method_count(); ++m) {
        const auto* method = svc->method(m);
        // The recorded form has no place for streaming, so a call that turned into a stream would
        // still compare equal without this check.
        EXPECT_FALSE(method->client_streaming() || method->server_streaming()) << method->full_name();
        compiled[svc->name() + "/" + method->name()] = shortName(method->input_type()->full_name()) + " -> " +
                                                        shortName(method->output_type()->full_name());
      }
    }
  expectSame(compiled, recorded, "procedure");
}

}  // namespace
