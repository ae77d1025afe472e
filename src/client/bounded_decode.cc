#include "client/bounded_decode.h"

#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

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

class Estimator {
 public:
  explicit Estimator(std::size_t limit) : limit_(limit) {}

  // Walks one message's fields until the end of the current limit; false
  // once the estimate passes the limit.
  bool walk(const pb::Descriptor* type, pb::io::CodedInputStream& in, int depth) {
    if (depth > kMaxDepth) return true;  // the parser refuses it
    for (;;) {
      const uint32_t tag = in.ReadTag();
      if (tag == 0) return true;
      const pb::FieldDescriptor* field = type->FindFieldByNumber(static_cast<int>(WireFormatLite::GetTagFieldNumber(tag)));
      const auto wire = WireFormatLite::GetTagWireType(tag);
      if (field && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
        uint32_t length = 0;
        if (!in.ReadVarint32(&length)) return true;
        if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
          if (!add(objectSize(field->message_type()) + kElementOverhead)) return false;
          const auto limit = in.PushLimit(static_cast<int>(length));
          if (!walk(field->message_type(), in, depth + 1)) return false;
          in.PopLimit(limit);
          continue;
        }
        // A string, or packed numbers: at most 8 bytes of memory for each
        // byte on the wire (a one-byte varint read into a 64-bit value).
        const bool text = field->type() == pb::FieldDescriptor::TYPE_STRING ||
                          field->type() == pb::FieldDescriptor::TYPE_BYTES;
        if (!add(text ? kStringCost + length : std::size_t{8} * length)) return false;
        if (!in.Skip(static_cast<int>(length))) return true;
        continue;
      }
      // A number of a known field, or any unknown field: its record plus the
      // bytes it holds.
      const int before = in.CurrentPosition();
      if (!WireFormatLite::SkipField(&in, tag)) return true;
      const auto bytes = static_cast<std::size_t>(in.CurrentPosition() - before);
      if (!add(field ? std::size_t{8} : kUnknownFieldCost + bytes)) return false;
    }
  }

  // Counts the top-level object, which the caller holds.
  bool addObject(const pb::Descriptor* type) { return add(objectSize(type)); }
  std::size_t total() const { return total_; }

 private:
  bool add(std::size_t n) {
    total_ += n;
    return total_ <= limit_;
  }

  // The size of one object of `type`, as its default instance reports it.
  std::size_t objectSize(const pb::Descriptor* type) {
    auto [it, added] = sizes_.try_emplace(type, 0);
    // A map's entries have no usable prototype of their own (asking one for
    // its size crashes): the key and value are counted as fields of the
    // entry, and the entry itself as its place in the map's hash table.
    if (added && type->options().map_entry()) {
      it->second = kMapEntryCost;
    } else if (added) {
      const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
      it->second = prototype ? prototype->SpaceUsedLong() : 256;
    }
    return it->second;
  }

  std::size_t limit_;
  std::size_t total_ = 0;
  std::unordered_map<const pb::Descriptor*, std::size_t> sizes_;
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
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || !decodedSize(msg, body, limit))
    return fail(Error::connect(Code::ResourceExhausted,
                               fmt::format("unmarshal into {}: the answer would take more than {} MiB of memory",
                                           msg.GetTypeName(), limit >> 20)));
  if (!msg.ParseFromArray(body.data(), static_cast<int>(body.size())))
    return fail(Error::connect(
        Code::Internal, fmt::format("unmarshal into {}: proto: cannot parse invalid wire-format data", msg.GetTypeName())));
  return {};
}

}  // namespace kelvo::client
