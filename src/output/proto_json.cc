/*
 * Turns protobuf messages into JSON by reflection. One Encoder serves one call: message() looks up
 * or builds the plan of the type, then either calls the handler of a well-known type or walks the
 * fields, and nested messages lead back into message(). All of this appends to one shared
 * JsonWriter, so the order of calls is the order of the text. The first error is passed straight
 * up and leaves that text unfinished; ToJSONChunks then drops it, whereas the list path writes
 * full parts to the stream as it goes.
 */
#include "output/proto_json.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cctype>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "core/base64.h"
#include "core/quote.h"
#include "output/json_writer.h"
#include "output/print.h"
#include "output/stream_write.h"
#include "output/wire_json.h"

namespace kelvo::output {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

template <typename... A>
std::unexpected<Error> protoError(fmt::format_string<A...> f, A&&... a) {
  return fail("proto: " + fmt::format(f, std::forward<A>(a)...));
}

std::unexpected<Error> invalidUTF8(const std::string& fieldName) {
  return protoError("field {} contains invalid UTF-8", fieldName);
}

// One value of a field: the field itself (index < 0) or one element of a
// repeated field. The caller may pass the message's reflection when it has
// it already: asking a message for it is a call of its own each time.
struct FieldValue {
  // Held by reference, and str() and message() may return references into it, so the message must
  // outlive this value and stay unchanged meanwhile.
  const Message& msg;
  const FieldDescriptor* fd;
  int index = -1;
  const Reflection* refl = nullptr;

  const Reflection& r() const { return refl ? *refl : *msg.GetReflection(); }
  bool boolean() const { return index < 0 ? r().GetBool(msg, fd) : r().GetRepeatedBool(msg, fd, index); }
  std::int32_t int32() const { return index < 0 ? r().GetInt32(msg, fd) : r().GetRepeatedInt32(msg, fd, index); }
  std::int64_t int64() const { return index < 0 ? r().GetInt64(msg, fd) : r().GetRepeatedInt64(msg, fd, index); }
  std::uint32_t uint32() const {
    return index < 0 ? r().GetUInt32(msg, fd) : r().GetRepeatedUInt32(msg, fd, index);
  }
  std::uint64_t uint64() const {
    return index < 0 ? r().GetUInt64(msg, fd) : r().GetRepeatedUInt64(msg, fd, index);
  }
  float flt() const { return index < 0 ? r().GetFloat(msg, fd) : r().GetRepeatedFloat(msg, fd, index); }
  double dbl() const { return index < 0 ? r().GetDouble(msg, fd) : r().GetRepeatedDouble(msg, fd, index); }
  int enumNumber() const {
    return index < 0 ? r().GetEnumValue(msg, fd) : r().GetRepeatedEnumValue(msg, fd, index);
  }
  // The result refers either to the message's own string or to `scratch`, so both must live as
  // long as it is used.
  const std::string& str(std::string* scratch) const {
    return index < 0 ? r().GetStringReference(msg, fd, scratch)
                     : r().GetRepeatedStringReference(msg, fd, index, scratch);
  }
  const Message& message() const {
    return index < 0 ? r().GetMessage(msg, fd) : r().GetRepeatedMessage(msg, fd, index);
  }
};

// A map key as the mapping writes it as a member name.
std::string mapKeyText(const FieldValue& key) {
  switch (key.fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: return key.boolean() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(key.int32());
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(key.int64());
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(key.uint32());
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(key.uint64());
    // Map keys cannot be floats, bytes, enums or messages, so a string is what is left.
    default: {
      std::string scratch;
      return key.str(&scratch);
    }
  }
}

// Map keys in the mapping's order: false before true, numbers by value,
// strings byte-wise.
bool mapKeyLess(const FieldValue& a, const FieldValue& b) {
  switch (a.fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: return !a.boolean() && b.boolean();
    case FieldDescriptor::CPPTYPE_INT32: return a.int32() < b.int32();
    case FieldDescriptor::CPPTYPE_INT64: return a.int64() < b.int64();
    case FieldDescriptor::CPPTYPE_UINT32: return a.uint32() < b.uint32();
    case FieldDescriptor::CPPTYPE_UINT64: return a.uint64() < b.uint64();
    default: {
      std::string sa, sb;
      return a.str(&sa) < b.str(&sb);  // std::string compares bytes unsigned
    }
  }
}

// "1.500", "0.000000001": zero, three, six or nine fraction digits, as few
// as the value needs, with the dot.
std::string fraction(std::int64_t nanos) {
  // Takes 0 to 999999999; callers check the range and drop the sign first. 500000000 divides by
  // 1000000 and gives ".500"; 12345000 divides only by 1000 and gives ".012345", where the padding
  // keeps the leading zero.
  if (nanos == 0) return "";
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A dotted path of identifiers (protoreflect.FullName.IsValid).
bool isFullName(std::string_view s) {
  while (true) {
    // Each part between dots must be an identifier, so "", "a..b" and "a." fail on an empty part.
    // "a.b" passes in two rounds: "a", then "b" with no dot left.
    const std::size_t dot = s.find('.');
    if (!isIdentifier(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Drops each underscore and raises a lower-case letter right after it: "foo_bar" becomes "fooBar".
// Before anything else the underscore is just lost, "a_1" becoming "a1", which is why fieldMask
// converts back and compares.
std::string jsonCamelCase(std::string_view s) {
  std::string out;
  bool afterUnderscore = false;
  for (char c : s) {
    if (c != '_') out.push_back(afterUnderscore && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    afterUnderscore = c == '_';
  }
  return out;
}

std::string jsonSnakeCase(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(c);
  }
  return out;
}

class Encoder {
 public:
  explicit Encoder(bool emitUnpopulated) : emitUnpopulated_(emitUnpopulated) {}

  // `typeURL`, when given, becomes a first "@type" member. A type with its own JSON form ignores
  // it, so any() deals with those before it calls.
  Result<void> message(const Message& m, std::string_view typeURL = {});
  TextChunks take() && { return std::move(w_).take(); }
  Result<void> bodyRecords(std::ostream& out, const Descriptor* listType, std::string_view body, Message& scratch);

 private:
  using WellKnown = Result<void> (Encoder::*)(const Message&);
  static WellKnown wellKnown(const Descriptor* d);

  // What printing a message type needs, worked out once per type and reused
  // for every record of a long listing.
  struct FieldPlan {
    const FieldDescriptor* fd;
    std::string name;  // the member name as written: literal and colon
    bool repeated;
    bool presence;     // unset prints as null when unpopulated fields are emitted
    bool inOneof;
    // A text field without presence: set exactly when not empty, so its
    // value is read once and serves as the test too.
    bool plainText;
  };
  struct MessagePlan {
    // When this is set, message() leaves `fields` unread.
    WellKnown special = nullptr;
    std::vector<FieldPlan> fields;
  };
  const MessagePlan& plan(const Descriptor* d);

  // Prints a list's records, each with printNext (a call that prints the
  // next record and says false at the end, having printed nothing).
  template <typename PrintNext>
  Result<void> listOf(std::ostream& out, const Descriptor* listType, PrintNext printNext);

  Result<void> fieldValue(const Message& m, const Reflection& r, const FieldDescriptor* fd);
  Result<void> list(const Message& m, const FieldDescriptor* fd, const Reflection* r = nullptr);
  Result<void> map(const Message& m, const FieldDescriptor* fd);
  Result<void> singular(const FieldValue& v);

  Result<void> any(const Message& m);
  Result<void> timestamp(const Message& m);
  Result<void> duration(const Message& m);
  Result<void> wrapper(const Message& m);
  Result<void> structValue(const Message& m);
  Result<void> listValue(const Message& m);
  Result<void> value(const Message& m);
  Result<void> fieldMask(const Message& m);

  JsonWriter w_;
  bool emitUnpopulated_;
  std::unordered_map<const Descriptor*, MessagePlan> plans_;
};

Encoder::WellKnown Encoder::wellKnown(const Descriptor* d) {
  const std::string& name = d->full_name();
  if (!name.starts_with("google.protobuf.")) return nullptr;
  // 16 is the length of "google.protobuf.".
  const std::string_view shortName = std::string_view(name).substr(16);
  if (shortName == "Any") return &Encoder::any;
  if (shortName == "Timestamp") return &Encoder::timestamp;
  if (shortName == "Duration") return &Encoder::duration;
  if (shortName == "Struct") return &Encoder::structValue;
  if (shortName == "ListValue") return &Encoder::listValue;
  if (shortName == "Value") return &Encoder::value;
  if (shortName == "FieldMask") return &Encoder::fieldMask;
  if (shortName == "BoolValue" || shortName == "Int32Value" || shortName == "Int64Value" ||
      shortName == "UInt32Value" || shortName == "UInt64Value" || shortName == "FloatValue" ||
      shortName == "DoubleValue" || shortName == "StringValue" || shortName == "BytesValue")
    return &Encoder::wrapper;
  return nullptr;  // google.protobuf.Empty and the rest print as plain messages
}

const Encoder::MessagePlan& Encoder::plan(const Descriptor* d) {
  // message() keeps a reference to its plan while nested messages add theirs. That works because
  // unordered_map never moves its elements, even when it rehashes; a flat map here would leave the
  // reference dangling.
  auto [it, added] = plans_.try_emplace(d);
  if (!added) return it->second;
  MessagePlan& p = it->second;
  p.special = wellKnown(d);
  p.fields.reserve(static_cast<std::size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    // Testing for TYPE_STRING rather than the C++ type keeps bytes fields out of plainText: they
    // share that C++ type but are written as base64.
    p.fields.push_back({.fd = fd,
                        .name = nameLiteral(fd->json_name()),
                        .repeated = fd->is_repeated(),
                        .presence = fd->has_presence(),
                        .inOneof = fd->containing_oneof() != nullptr,
                        .plainText = !fd->is_repeated() && !fd->has_presence() &&
                                     fd->type() == FieldDescriptor::TYPE_STRING});
  }
  return p;
}

Result<void> Encoder::message(const Message& m, std::string_view typeURL) {
  const MessagePlan& p = plan(m.GetDescriptor());
  if (p.special) return (this->*p.special)(m);

  const Reflection& r = *m.GetReflection();
  w_.startObject();
  if (!typeURL.empty()) {
    (void)w_.writeName("@type");
    if (!w_.writeString(typeURL)) return invalidUTF8("google.protobuf.Any.type_url");
  }
  std::string scratch;
  for (const FieldPlan& f : p.fields) {
    if (f.plainText) {
      const std::string& text = r.GetStringReference(m, f.fd, &scratch);
      // When unpopulated fields are wanted, an empty text goes out as "", since this kind of field
      // has no unset state to show as null.
      if (text.empty() && !emitUnpopulated_) continue;
      w_.writeNameLiteral(f.name);
      if (!w_.writeString(text)) return invalidUTF8(f.fd->full_name());
      continue;
    }
    // For a field without presence, HasField means a value other than the default, so a plain 0 or
    // false counts as unpopulated.
    const bool populated = f.repeated ? r.FieldSize(m, f.fd) > 0 : r.HasField(m, f.fd);
    // Unset members of a oneof stay out even when everything else is emitted. A proto3 `optional`
    // field is among them, as its containing_oneof is a synthetic one.
    if (!populated && (!emitUnpopulated_ || f.inOneof)) continue;
    w_.writeNameLiteral(f.name);
    // An unset message field is the usual case here. Other unpopulated fields go on to fieldValue
    // and print their default: 0, false, [] or {}.
    if (!populated && !f.repeated && f.presence) {
      w_.writeNull();
      continue;
    }
    TRY_VOID(fieldValue(m, r, f.fd));
  }
  w_.endObject();
  return {};
}

template <typename PrintNext>
Result<void> Encoder::listOf(std::ostream& out, const Descriptor* listType, PrintNext printNext) {
  constexpr std::size_t kWriteAt = TextChunks::kChunkSize;
  auto writeOut = [&](bool last = false) -> Result<void> {
    std::vector<std::string_view> pieces = w_.text().pieces();
    if (last) pieces.emplace_back("\n");
    TRY_VOID(writeOutput(out, pieces));
    // Cleared only after the write: the pieces are views into the blocks this frees.
    w_.clearText();
    return {};
  };
  const MessagePlan& p = plan(listType);
  w_.startObject();
  // The list's name and bracket go back out when it has no records.
  const JsonWriter::Mark empty = w_.mark();
  // The name is that of the first declared field, so the type must have one and it must be the
  // record list.
  w_.writeNameLiteral(p.fields.front().name);
  w_.startArray();
  TRY(bool printed, printNext());
  if (!printed) {
    // Nothing has been written to the stream yet, so the text after the mark is still there to
    // drop. Going back also restores the layout state, and endObject() then prints "{}".
    w_.rewind(empty);
  } else {
    while (printed) {
      // The write comes between records, never inside one: clearing the text would invalidate the
      // mark that printNext may go back to. The text held stays below 64 KiB plus about one
      // record.
      if (w_.text().size() >= kWriteAt) TRY_VOID(writeOut());
      TRY(printed, printNext());
    }
    w_.endArray();
  }
  w_.endObject();
  return writeOut(true);
}

Result<void> Encoder::bodyRecords(std::ostream& out, const Descriptor* listType, std::string_view body,
                                  Message& scratch) {
  const FieldDescriptor* field = listField(listType);
  // Records are printed from their wire form where the type allows; one the
  // wire printer hands back is decoded and printed by reflection.
  std::unique_ptr<WireJSON> wire = WireJSON::forType(field->message_type());
  WireRecords records(body, field->number());
  return listOf(out, listType, [&]() -> Result<bool> {
    const std::optional<std::string_view> record = records.next();
    if (!record) {
      // next() gives nothing both at the end and on malformed bytes; bad() tells the two apart.
      if (records.bad()) return fail(recordsUndecodable(listType));
      return false;
    }
    const JsonWriter::Mark before = w_.mark();
    if (wire && wire->print(w_, *record)) return true;
    // The wire printer may have written part of the record before giving up. The comma before the
    // record goes too, as it is written with the record's first token, so the second attempt
    // writes it again.
    w_.rewind(before);
    // Parsing clears `scratch` first, so fields of an earlier record do not carry over.
    if (!scratch.ParseFromArray(record->data(), static_cast<int>(record->size())))
      return fail(recordsUndecodable(listType));
    TRY_VOID(message(scratch));
    return true;
  });
}

Result<void> Encoder::fieldValue(const Message& m, const Reflection& r, const FieldDescriptor* fd) {
  // Maps are tested first: a map field is also repeated, and would otherwise print as an array of
  // entries.
  if (fd->is_map()) return map(m, fd);
  if (fd->is_repeated()) return list(m, fd, &r);
  return singular({m, fd, -1, &r});
}

Result<void> Encoder::list(const Message& m, const FieldDescriptor* fd, const Reflection* r) {
  if (r == nullptr) r = m.GetReflection();
  w_.startArray();
  const int n = r->FieldSize(m, fd);
  for (int i = 0; i < n; ++i) TRY_VOID(singular({m, fd, i, r}));
  w_.endArray();
  return {};
}

Result<void> Encoder::map(const Message& m, const FieldDescriptor* fd) {
  const Reflection& r = *m.GetReflection();
  const Descriptor* entry = fd->message_type();
  const FieldDescriptor* keyFd = entry->map_key();
  const FieldDescriptor* valueFd = entry->map_value();

  // Pointers are sorted, not entries, so the message is left as it is. The sort makes the text
  // repeatable, as protobuf maps promise no order. Keys 10 and 9 come out as 9, 10 when they are
  // integers but as "10", "9" when they are strings.
  std::vector<const Message*> entries;
  const int n = r.FieldSize(m, fd);
  entries.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) entries.push_back(&r.GetRepeatedMessage(m, fd, i));
  std::stable_sort(entries.begin(), entries.end(), [&](const Message* a, const Message* b) {
    return mapKeyLess({*a, keyFd}, {*b, keyFd});
  });

  w_.startObject();
  for (const Message* e : entries) {
    if (!w_.writeName(mapKeyText({*e, keyFd}))) return invalidUTF8(keyFd->full_name());
    // No reflection is passed on, because `r` belongs to the type of `m` and not to the entry.
    TRY_VOID(singular({*e, valueFd}));
  }
  w_.endObject();
  return {};
}

Result<void> Encoder::singular(const FieldValue& v) {
  const FieldDescriptor* fd = v.fd;
  switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: w_.writeBool(v.boolean()); break;
    case FieldDescriptor::CPPTYPE_INT32: w_.writeInt(v.int32()); break;
    case FieldDescriptor::CPPTYPE_UINT32: w_.writeUint(v.uint32()); break;
    // 64-bit integers are strings: JSON numbers lose precision past 2^53.
    case FieldDescriptor::CPPTYPE_INT64: w_.writeQuotedInt(v.int64()); break;
    case FieldDescriptor::CPPTYPE_UINT64: w_.writeQuotedUint(v.uint64()); break;
    case FieldDescriptor::CPPTYPE_FLOAT: w_.writeFloat(v.flt()); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: w_.writeDouble(v.dbl()); break;
    // string and bytes share this C++ type, and type() parts them. Base64 is ASCII, so writing it
    // cannot fail on UTF-8.
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& s = v.str(&scratch);
      if (fd->type() == FieldDescriptor::TYPE_BYTES) {
        (void)w_.writeString(base64StdEncode(s));
      } else if (!w_.writeString(s)) {
        return invalidUTF8(fd->full_name());
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      if (fd->enum_type()->full_name() == "google.protobuf.NullValue") {
        w_.writeNull();
        break;
      }
      const int number = v.enumNumber();
      // Where several names share a number, the first declared one is printed.
      if (const auto* ev = fd->enum_type()->FindValueByNumber(number)) {
        (void)w_.writeString(ev->name());
      } else {
        w_.writeInt(number);  // a value this build does not know
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: return message(v.message());
  }
  return {};
}

Result<void> Encoder::any(const Message& m) {
  const Descriptor* d = m.GetDescriptor();
  const Reflection& r = *m.GetReflection();
  const FieldDescriptor* typeFd = d->FindFieldByNumber(1);
  const FieldDescriptor* valueFd = d->FindFieldByNumber(2);
  const std::string typeURL = r.GetString(m, typeFd);
  const std::string value = r.GetString(m, valueFd);
  // With both fields empty this is an unset Any and prints as {}. Bytes without a type cannot be
  // interpreted, so they are an error.
  if (typeURL.empty()) {
    if (!value.empty()) return protoError("google.protobuf.Any: type_url is not set");
    w_.startObject();
    w_.endObject();
    return {};
  }

  // The name follows the last slash: "host/pkg.Type" gives "pkg.Type". With no slash rfind returns
  // npos, npos + 1 wraps to 0, and the whole text is the name.
  const std::string typeName = typeURL.substr(typeURL.rfind('/') + 1);
  // Finds only types compiled into this program. Any other makes the whole encoding fail, as its
  // bytes cannot be turned into fields.
  const Descriptor* inner = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(typeName);
  const Message* prototype =
      inner ? google::protobuf::MessageFactory::generated_factory()->GetPrototype(inner) : nullptr;
  if (!prototype) return protoError("google.protobuf.Any: unable to resolve {}: not found", goQuote(typeURL));
  std::unique_ptr<Message> em(prototype->New());
  if (!em->ParsePartialFromString(value))
    return protoError("google.protobuf.Any: unable to unmarshal {}: proto: cannot parse invalid wire-format data",
                      goQuote(typeURL));

  // A well-known type keeps its own JSON form under "value".
  if (WellKnown special = wellKnown(inner)) {
    // That form may be a string or an array, with no object of its own to hold "@type", so one is
    // put around it: {"@type": ..., "value": "1.500s"}.
    w_.startObject();
    (void)w_.writeName("@type");
    if (!w_.writeString(typeURL)) return invalidUTF8(typeFd->full_name());
    (void)w_.writeName("value");
    TRY_VOID((this->*special)(*em));
    w_.endObject();
    return {};
  }
  // The inner type's fields stand in the same object, right after "@type".
  return message(*em, typeURL);
}

Result<void> Encoder::timestamp(const Message& m) {
  constexpr std::int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z
  const Descriptor* d = m.GetDescriptor();
  const std::int64_t secs = m.GetReflection()->GetInt64(m, d->FindFieldByNumber(1));
  const std::int64_t nanos = m.GetReflection()->GetInt32(m, d->FindFieldByNumber(2));
  if (secs < kMinSeconds || secs > kMaxSeconds)
    return protoError("google.protobuf.Timestamp: seconds out of range {}", secs);
  // Nanos count forward from the second even before 1970, so they are never negative: -1 second
  // with 500000000 nanos is 23:59:59.500 on the last day of 1969.
  if (nanos < 0 || nanos > 999999999) return protoError("google.protobuf.Timestamp: nanos out of range {}", nanos);

  using namespace std::chrono;
  const sys_seconds at{seconds{secs}};
  // floor rounds down, where a cast would round toward zero. For -1 second it gives day -1 and
  // leaves 86399 seconds, 23:59:59; a cast would give day 0 and a negative time.
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  (void)w_.writeString(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", static_cast<int>(ymd.year()),
                                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                   hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                                   fraction(nanos)));
  return {};
}

Result<void> Encoder::duration(const Message& m) {
  constexpr std::int64_t kMaxSeconds = 315576000000;  // 10,000 years
  const Descriptor* d = m.GetDescriptor();
  std::int64_t secs = m.GetReflection()->GetInt64(m, d->FindFieldByNumber(1));
  std::int64_t nanos = m.GetReflection()->GetInt32(m, d->FindFieldByNumber(2));
  if (secs < -kMaxSeconds || secs > kMaxSeconds)
    return protoError("google.protobuf.Duration: seconds out of range {}", secs);
  if (nanos < -999999999 || nanos > 999999999)
    return protoError("google.protobuf.Duration: nanos out of range {}", nanos);
  // A zero in either part goes with any sign of the other, so 0 seconds with -500000000 nanos
  // passes.
  if ((secs > 0 && nanos < 0) || (secs < 0 && nanos > 0))
    return protoError("google.protobuf.Duration: signs of seconds and nanos do not match");
  // The sign is written apart, because it would be lost when the seconds are 0: 0 seconds with
  // -500000000 nanos prints as "-0.500s". After the range checks neither negation can overflow.
  const bool negative = secs < 0 || nanos < 0;
  (void)w_.writeString(fmt::format("{}{}{}s", negative ? "-" : "", negative ? -secs : secs,
                                   fraction(negative ? -nanos : nanos)));
  return {};
}

// Field 1 of a wrapper is its value, printed bare. Nothing tests whether it is set, so an empty
// Int32Value prints 0 and an empty Int64Value "0".
Result<void> Encoder::wrapper(const Message& m) { return singular({m, m.GetDescriptor()->FindFieldByNumber(1)}); }

// The map's values are google.protobuf.Value messages, so each one comes back through message() to
// value().
Result<void> Encoder::structValue(const Message& m) { return map(m, m.GetDescriptor()->FindFieldByNumber(1)); }

Result<void> Encoder::listValue(const Message& m) { return list(m, m.GetDescriptor()->FindFieldByNumber(1)); }

Result<void> Encoder::value(const Message& m) {
  const Descriptor* d = m.GetDescriptor();
  // Null when no member is set. Value has an explicit null of its own, so an absent kind is an
  // error, not a null.
  const FieldDescriptor* fd = m.GetReflection()->GetOneofFieldDescriptor(m, d->FindOneofByName("kind"));
  if (!fd) return protoError("google.protobuf.Value: none of the oneof fields is set");
  // The writer would print these numbers as quoted words such as "NaN", which would read back as
  // strings, so they are refused.
  if (fd->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
    const double n = m.GetReflection()->GetDouble(m, fd);
    if (std::isnan(n)) return protoError("google.protobuf.Value.number_value: invalid NaN value");
    if (std::isinf(n)) return protoError("google.protobuf.Value.number_value: invalid {}Inf value", n > 0 ? "+" : "-");
  }
  // null_value is an enum and prints as null there; struct and list members are messages and go
  // round through message().
  return singular({m, fd});
}

Result<void> Encoder::fieldMask(const Message& m) {
  const Reflection& r = *m.GetReflection();
  const FieldDescriptor* fd = m.GetDescriptor()->FindFieldByNumber(1);
  std::string joined;
  // The paths become one string: "foo_bar" and "a.b_c" give "fooBar,a.bC", and an empty mask gives
  // "".
  for (int i = 0; i < r.FieldSize(m, fd); ++i) {
    const std::string path = r.GetRepeatedString(m, fd, i);
    if (!isFullName(path))
      return protoError("google.protobuf.FieldMask.paths contains invalid path: {}", goQuote(path));
    std::string camel = jsonCamelCase(path);
    // A reader must be able to rebuild the path. "fooBar" would go back as "foo_bar", and "a_1"
    // becomes "a1" and stays so; both are refused.
    if (jsonSnakeCase(camel) != path)
      return protoError("google.protobuf.FieldMask.paths contains irreversible value {}", goQuote(path));
    if (i > 0) joined.push_back(',');
    joined += camel;
  }
  (void)w_.writeString(joined);
  return {};
}

}  // namespace

Result<TextChunks> ToJSONChunks(const Message& msg, const JSONOptions& options) {
  const std::string& type = msg.GetDescriptor()->full_name();
  // Only the outermost type is looked up; the answer then holds for the messages nested in it as
  // well.
  const bool emitAll = std::find(options.emitUnpopulatedTypes.begin(), options.emitUnpopulatedTypes.end(), type) !=
                       options.emitUnpopulatedTypes.end();
  Encoder enc(emitAll);
  TRY_VOID(enc.message(msg));
  return std::move(enc).take();
}

Result<void> WriteJSONBody(std::ostream& out, const Descriptor* listType, std::string_view body, Message& scratch) {
  // Unpopulated fields are never emitted on this path, so PrintListBody keeps the types listed in
  // emitUnpopulatedTypes away from it.
  Encoder enc(false);
  return enc.bodyRecords(out, listType, body, scratch);
}

Result<std::string> ToJSON(const Message& msg, const JSONOptions& options) {
  // Joins the blocks into one string, so the text is briefly held twice.
  TRY(TextChunks text, ToJSONChunks(msg, options));
  return text.str();
}

Result<std::string> ToJSON(const Message& msg) { return ToJSON(msg, JSONOptions{}); }

}  // namespace kelvo::output
