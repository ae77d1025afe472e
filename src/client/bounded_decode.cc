#include "client/bounded_decode.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "core/heap_reserve.h"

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
// Answers whose decoded estimate reaches this have the heap grown for them
// at once (a listing of some thousand records).
constexpr std::size_t kReserveHeapFrom = std::size_t{8} << 20;

class Estimator {
 public:
  explicit Estimator(std::size_t limit) : limit_(limit) {}

  // Walks one message's fields until the end of the current limit; false
  // once the estimate passes the limit.
  bool walk(const pb::Descriptor* type, pb::io::CodedInputStream& in, int depth) {
    if (depth > kMaxDepth) return true;  // the parser refuses it
    const TypeInfo& info = typeInfo(type);
    for (;;) {
      const uint32_t tag = in.ReadTag();
      if (tag == 0) return true;
      const Field field = info.field(type, WireFormatLite::GetTagFieldNumber(tag));
      const auto wire = WireFormatLite::GetTagWireType(tag);
      if (field.fd && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
        uint32_t length = 0;
        if (!in.ReadVarint32(&length)) return true;
        if (field.kind == Field::kMessage) {
          const pb::Descriptor* inner = field.fd->message_type();
          if (!add(typeInfo(inner).objectSize + kElementOverhead)) return false;
          const auto limit = in.PushLimit(static_cast<int>(length));
          if (!walk(inner, in, depth + 1)) return false;
          in.PopLimit(limit);
          continue;
        }
        // A string, or packed numbers: at most 8 bytes of memory for each
        // byte on the wire (a one-byte varint read into a 64-bit value).
        if (!add(field.kind == Field::kText ? kStringCost + length : std::size_t{8} * length)) return false;
        if (!in.Skip(static_cast<int>(length))) return true;
        continue;
      }
      // A number of a known field, or any unknown field: its record plus the
      // bytes it holds.
      const int before = in.CurrentPosition();
      if (!WireFormatLite::SkipField(&in, tag)) return true;
      const auto bytes = static_cast<std::size_t>(in.CurrentPosition() - before);
      if (!add(field.fd ? std::size_t{8} : kUnknownFieldCost + bytes)) return false;
    }
  }

  // Counts the top-level object, which the caller holds.
  bool addObject(const pb::Descriptor* type) { return add(typeInfo(type).objectSize); }
  std::size_t total() const { return total_; }

 private:
  bool add(std::size_t n) {
    total_ += n;
    return total_ <= limit_;
  }

  // What the walk needs of a message type, worked out once per type: a
  // listing repeats the same few types thousands of times.
  struct Field {
    enum Kind : unsigned char { kOther, kMessage, kText };
    static Field of(const pb::FieldDescriptor* fd) {
      if (fd == nullptr) return {};
      switch (fd->type()) {
        case pb::FieldDescriptor::TYPE_MESSAGE: return {fd, kMessage};
        case pb::FieldDescriptor::TYPE_STRING:
        case pb::FieldDescriptor::TYPE_BYTES: return {fd, kText};
        default: return {fd, kOther};
      }
    }
    const pb::FieldDescriptor* fd = nullptr;  // null: unknown to the schema
    Kind kind = kOther;
  };
  struct TypeInfo {
    std::size_t objectSize = 0;
    // The fields by number, for the numbers below kDenseNumbers.
    std::vector<Field> byNumber;

    Field field(const pb::Descriptor* type, uint32_t number) const {
      if (number < byNumber.size()) return byNumber[number];
      return Field::of(type->FindFieldByNumber(static_cast<int>(number)));
    }
  };
  static constexpr int kDenseNumbers = 256;

  const TypeInfo& typeInfo(const pb::Descriptor* type) {
    auto [it, added] = types_.try_emplace(type);
    if (!added) return it->second;
    TypeInfo& info = it->second;
    // A map's entries have no usable prototype of their own (asking one for
    // its size crashes): the key and value are counted as fields of the
    // entry, and the entry itself as its place in the map's hash table.
    if (type->options().map_entry()) {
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
  std::unordered_map<const pb::Descriptor*, TypeInfo> types_;
};

}  // namespace

std::optional<std::size_t> decodedSize(const google::protobuf::Message& msg, std::string_view body,
                                       std::size_t limit) {
  pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
  Estimator estimate(limit);
  if (!estimate.addObject(msg.GetDescriptor()) || !estimate.walk(msg.GetDescriptor(), in, 0)) return std::nullopt;
  return estimate.total();
}

Result<void> decodeBounded(std::string_view body, google::protobuf::Message& msg, std::size_t limit) {
  const std::optional<std::size_t> size =
      body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::nullopt
                                                                               : decodedSize(msg, body, limit);
  if (!size)
    return fail(Error::connect(Code::ResourceExhausted,
                               fmt::format("unmarshal into {}: the answer would take more than {} MiB of memory",
                                           msg.GetTypeName(), limit >> 20)));
  // A large answer becomes many small objects, and then its printed text.
  if (*size >= kReserveHeapFrom) reserveHeap(std::min(2 * *size, kMaxDecodedBytes));
  if (!msg.ParseFromArray(body.data(), static_cast<int>(body.size())))
    return fail(Error::connect(
        Code::Internal, fmt::format("unmarshal into {}: proto: cannot parse invalid wire-format data", msg.GetTypeName())));
  return {};
}

}  // namespace kelvo::client
