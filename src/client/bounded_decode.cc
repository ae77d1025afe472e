#include "client/bounded_decode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/wire_format_lite.h>

#include "core/heap_reserve.h"
#include "core/utf8.h"
#include "output/wire_reader.h"
#include "output/wire_records.h"

namespace kelvo::client {
namespace {

namespace pb = google::protobuf;
using pb::internal::WireFormatLite;

// What one element adds beyond its own object: a pointer in its repeated
// field and the allocator's bookkeeping; an unknown field's record.
constexpr std::size_t kElementOverhead = 32;
constexpr std::size_t kUnknownFieldCost = 48;
constexpr std::size_t kStringCost = 32;    // a std::string object, before its bytes
constexpr std::size_t kMapEntryCost = 96;  // a hash node, its key and value slots
constexpr int kMaxDepth = 100;             // the parser's own recursion limit
constexpr int kCertainDepth = 50;          // deeper, the parser's limit is its own to judge
// Answers whose decoded estimate reaches this have the heap grown for them
// at once (a listing of some thousand records).
constexpr std::size_t kReserveHeapFrom = std::size_t{8} << 20;

class Estimator {
 public:
  explicit Estimator(std::size_t limit) : limit_(limit) {}

  // Walks one message's fields from `p` up to `end`; false once the
  // estimate passes the limit. Along the way it keeps whether the data is
  // certainly what the parser accepts (certain()): every field well formed
  // and ending in its bounds, text of proto3 `string` fields valid UTF-8,
  // and nothing the walk does not judge itself (groups, packed numbers,
  // nesting deeper than 50). At the first thing the parser refuses (field
  // number 0 among them, which no schema field has and skipField refuses),
  // the walk stops: decoding ends there too, so what comes after never
  // takes memory.
  bool walk(const pb::Descriptor* type, const char*& p, const char* end, int depth) {
    return walk(typeInfo(type), p, end, depth);
  }

  bool certain() const { return certain_; }

  // Counts the top-level object, which the caller holds.
  bool addObject(const pb::Descriptor* type) { return add(typeInfo(type).objectSize); }
  std::size_t total() const { return total_; }

 private:
  struct TypeInfo;

  // The parser refuses what comes here: nothing after it is walked.
  bool refused() {
    certain_ = false;
    stopped_ = true;
    return true;
  }

  bool walk(const TypeInfo& info, const char*& p, const char* end, int depth) {
    if (depth > kMaxDepth) return refused();
    if (depth > kCertainDepth) certain_ = false;
    while (p < end) {
      std::uint32_t tag = 0;
      p = output::wire::readTag(p, end, tag);
      if (p == nullptr) return refused();  // cut short, or more than five bytes
      const uint32_t number = WireFormatLite::GetTagFieldNumber(tag);
      const Field field = info.field(number);
      const auto wire = WireFormatLite::GetTagWireType(tag);
      // A map's entry is read by its own parser: only its key and value,
      // each in its own wire type, are judged here.
      if (info.mapEntry && (field.fd == nullptr ||
                            wire != WireFormatLite::WireTypeForFieldType(
                                        static_cast<WireFormatLite::FieldType>(field.fd->type()))))
        certain_ = false;
      if (field.fd && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
        std::uint64_t length = 0;
        p = output::wire::readSize(p, end, length);
        if (p == nullptr) return refused();
        const bool fits = length <= static_cast<std::uint64_t>(end - p);
        if (field.kind == Field::kMessage) {
          // One that runs past its bounds is still walked to them: the
          // parser builds what it finds there before it refuses.
          if (!fits) certain_ = false;
          const TypeInfo& innerInfo = innerTypeInfo(info, number, field.fd);
          if (!add(innerInfo.objectSize + kElementOverhead)) return false;
          const char* innerEnd = fits ? p + length : end;
          if (!walk(innerInfo, p, innerEnd, depth + 1)) return false;
          if (stopped_) return true;
          p = innerEnd;
          continue;
        }
        if (!fits) return refused();
        // A string, or packed numbers: at most 8 bytes of memory for each
        // byte on the wire (a one-byte varint read into a 64-bit value).
        if (!add(field.kind == Field::kText ? kStringCost + length : std::size_t{8} * length)) return false;
        if (field.kind != Field::kText && field.fd->is_repeated()) certain_ = false;  // packed numbers
        // Our check accepts exactly what the parser's does (a test holds
        // the two together), and skips ASCII eight bytes at a time.
        if (field.utf8 && !utf8::valid({p, static_cast<std::size_t>(length)})) certain_ = false;
        p += length;
        continue;
      }
      // A number of a known field, or any unknown field: its record plus the
      // bytes it holds.
      if (wire == WireFormatLite::WIRETYPE_START_GROUP || wire == WireFormatLite::WIRETYPE_END_GROUP)
        certain_ = false;
      const char* before = p;
      p = output::wire::skipField(p, end, tag);
      if (p == nullptr) return refused();
      if (!add(field.fd ? std::size_t{8} : kUnknownFieldCost + static_cast<std::size_t>(p - before))) return false;
    }
    return true;
  }

  bool add(std::size_t n) {
    total_ += n;
    return total_ <= limit_;
  }

  // What the walk needs of a message type, worked out once per type: a
  // listing repeats the same few types thousands of times.
  struct Field {
    enum Kind : unsigned char { kOther, kMessage, kText, kGroup };
    static Field of(const pb::FieldDescriptor* fd) {
      if (fd == nullptr) return {};
      switch (fd->type()) {
        case pb::FieldDescriptor::TYPE_MESSAGE: return {fd, kMessage};
        case pb::FieldDescriptor::TYPE_STRING:
          // The parser refuses text of proto3 `string` fields that is not UTF-8.
          return {fd, kText, fd->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3};
        case pb::FieldDescriptor::TYPE_BYTES: return {fd, kText};
        // Groups have their own wire form, which the walk leaves to the parser.
        case pb::FieldDescriptor::TYPE_GROUP: return {fd, kGroup};
        default: return {fd, kOther};
      }
    }
    const pb::FieldDescriptor* fd = nullptr;  // null: unknown to the schema
    Kind kind = kOther;
    bool utf8 = false;  // text that must be UTF-8
    // A message field's type, once looked up: a listing's records are
    // walked thousands of times.
    mutable const TypeInfo* inner = nullptr;
  };
  struct TypeInfo {
    const pb::Descriptor* type = nullptr;
    std::size_t objectSize = 0;
    bool mapEntry = false;
    // The fields by number, for the numbers below kDenseNumbers.
    std::vector<Field> byNumber;

    Field field(uint32_t number) const {
      if (number < byNumber.size()) return byNumber[number];
      return Field::of(type->FindFieldByNumber(static_cast<int>(number)));
    }
  };
  static constexpr int kDenseNumbers = 256;

  // The type of a message field, looked up once: asking the field for it
  // each time was a tenth of the walk.
  const TypeInfo& innerTypeInfo(const TypeInfo& outer, uint32_t number, const pb::FieldDescriptor* fd) {
    if (number >= outer.byNumber.size()) return typeInfo(fd->message_type());
    const TypeInfo*& cached = outer.byNumber[number].inner;
    // The table's elements stay where they are as it grows.
    if (cached == nullptr) cached = &typeInfo(fd->message_type());
    return *cached;
  }

  const TypeInfo& typeInfo(const pb::Descriptor* type) {
    auto [it, added] = types_.try_emplace(type);
    if (!added) return it->second;
    TypeInfo& info = it->second;
    info.type = type;
    // A map's entries have no usable prototype of their own (asking one for
    // its size crashes): the key and value are counted as fields of the
    // entry, and the entry itself as its place in the map's hash table.
    if (type->options().map_entry()) {
      info.mapEntry = true;
      info.objectSize = kMapEntryCost;
    } else {
      const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
      info.objectSize = prototype ? prototype->SpaceUsedLong() : 256;
    }
    for (int i = 0; i < type->field_count(); ++i) {
      const pb::FieldDescriptor* f = type->field(i);
      if (f->number() >= kDenseNumbers) continue;
      const auto at = static_cast<std::size_t>(f->number());
      if (info.byNumber.size() <= at) info.byNumber.resize(at + 1);
      info.byNumber[at] = Field::of(f);
    }
    return info;
  }

  std::size_t limit_;
  std::size_t total_ = 0;
  bool certain_ = true;
  bool stopped_ = false;
  std::unordered_map<const pb::Descriptor*, TypeInfo> types_;
};

}  // namespace

namespace {

struct Walked {
  std::optional<std::size_t> size;  // nullopt: over the limit
  bool certain = false;             // certainly what the parser accepts
};

Walked walkBody(const pb::Descriptor* type, std::string_view body, std::size_t limit) {
  Estimator estimate(limit);
  const char* p = body.data();
  if (!estimate.addObject(type) || !estimate.walk(type, p, body.data() + body.size(), 0)) return {};
  return {estimate.total(), estimate.certain()};
}

}  // namespace

std::optional<std::size_t> decodedSize(const google::protobuf::Message& msg, std::string_view body,
                                       std::size_t limit) {
  return walkBody(msg.GetDescriptor(), body, limit).size;
}

namespace {

std::unexpected<Error> tooLarge(const std::string& type, std::size_t limit) {
  return fail(Error::connect(Code::ResourceExhausted,
                             fmt::format("unmarshal into {}: the answer would take more than {} MiB of memory", type,
                                         limit >> 20)));
}

std::unexpected<Error> invalidWire(const std::string& type) {
  return fail(Error::connect(Code::Internal,
                             fmt::format("unmarshal into {}: proto: cannot parse invalid wire-format data", type)));
}

bool tooLong(std::string_view body) { return body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

Result<void> decodeBounded(std::string_view body, google::protobuf::Message& msg, std::size_t limit) {
  const std::optional<std::size_t> size = tooLong(body) ? std::nullopt : decodedSize(msg, body, limit);
  if (!size) return tooLarge(msg.GetTypeName(), limit);
  // A large answer becomes many small objects, and then its printed text.
  if (*size >= kReserveHeapFrom) reserveHeap(std::min(2 * *size, kMaxDecodedBytes));
  if (!msg.ParseFromArray(body.data(), static_cast<int>(body.size()))) return invalidWire(msg.GetTypeName());
  return {};
}

Result<void> checkListBounded(std::string_view body, const google::protobuf::Descriptor* type, std::size_t limit) {
  const pb::FieldDescriptor* field = output::listField(type);
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  if (field == nullptr || prototype == nullptr) return invalidWire(type->full_name());
  const Walked walked = tooLong(body) ? Walked{} : walkBody(type, body, limit);
  if (!walked.size) return tooLarge(type->full_name(), limit);
  // Data the walk found certainly well formed is what the parser accepts;
  // anything else is left to the parser's own verdict, each record decoded
  // alone into one message reused for all of them.
  if (walked.certain) return {};
  const pb::Message* recordPrototype = pb::MessageFactory::generated_factory()->GetPrototype(field->message_type());
  if (recordPrototype == nullptr) return invalidWire(type->full_name());
  std::unique_ptr<pb::Message> scratch(recordPrototype->New());
  output::BodyRecords records(body, field);
  while (records.next(*scratch) != nullptr) {
  }
  if (records.failed()) return invalidWire(type->full_name());
  return {};
}

}  // namespace kelvo::client
