#include "output/wire_records.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace kelvo::output {

namespace pb = google::protobuf;
using pb::internal::WireFormatLite;

const pb::FieldDescriptor* listField(const pb::Descriptor* type) {
  if (type == nullptr || type->field_count() != 1) return nullptr;
  const pb::FieldDescriptor* f = type->field(0);
  if (!f->is_repeated() || f->type() != pb::FieldDescriptor::TYPE_MESSAGE || f->is_map()) return nullptr;
  return f;
}

std::optional<std::string_view> WireRecords::next() {
  while (!rest_.empty() && !bad_) {
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(rest_.data()), static_cast<int>(rest_.size()));
    const std::uint32_t tag = in.ReadTag();
    if (tag == tag_) {
      std::uint32_t length = 0;
      if (!in.ReadVarint32(&length) || static_cast<std::size_t>(in.CurrentPosition()) + length > rest_.size()) {
        bad_ = true;
        break;
      }
      const std::string_view record = rest_.substr(static_cast<std::size_t>(in.CurrentPosition()), length);
      rest_.remove_prefix(static_cast<std::size_t>(in.CurrentPosition()) + length);
      return record;
    }
    // Tag 0 and a group's end tag are not fields: the decoder refuses them.
    if (tag == 0 || WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_END_GROUP ||
        !WireFormatLite::SkipField(&in, tag)) {
      bad_ = true;
      break;
    }
    rest_.remove_prefix(static_cast<std::size_t>(in.CurrentPosition()));
  }
  return std::nullopt;
}

MessageRecords::MessageRecords(const pb::Message& list, const pb::FieldDescriptor* field)
    : list_(list), field_(field), size_(list.GetReflection()->FieldSize(list, field)) {}

const pb::Message* MessageRecords::next(pb::Message&) {
  if (at_ >= size_) return nullptr;
  return &list_.GetReflection()->GetRepeatedMessage(list_, field_, at_++);
}

void BodyRecords::readOnly(std::span<const int> fields) {
  read_.clear();
  for (int n : fields) {
    if (n <= 0) continue;
    if (read_.size() <= static_cast<std::size_t>(n)) read_.resize(static_cast<std::size_t>(n) + 1);
    read_[static_cast<std::size_t>(n)] = true;
  }
}

std::optional<std::string_view> BodyRecords::keptFields(std::string_view record) {
  kept_.clear();
  pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(record.data()), static_cast<int>(record.size()));
  while (static_cast<std::size_t>(in.CurrentPosition()) < record.size()) {
    const int start = in.CurrentPosition();
    const std::uint32_t tag = in.ReadTag();
    if (tag == 0 || !WireFormatLite::SkipField(&in, tag)) return std::nullopt;
    const std::uint32_t number = WireFormatLite::GetTagFieldNumber(tag);
    if (number < read_.size() && read_[number])
      kept_.append(record.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(in.CurrentPosition() - start)));
  }
  return kept_;
}

const pb::Message* BodyRecords::next(pb::Message& scratch) {
  if (failed_) return nullptr;
  std::optional<std::string_view> record = records_.next();
  if (!record) {
    failed_ = records_.bad();
    return nullptr;
  }
  // A layout that reads a few fields of each record has only those decoded:
  // a field's value does not depend on the others.
  if (!read_.empty()) {
    if (const std::optional<std::string_view> kept = keptFields(*record)) record = kept;
  }
  // Decoding into the same message each time reuses its strings, nested
  // records and lists: after the first record almost nothing is allocated.
  if (!scratch.ParseFromArray(record->data(), static_cast<int>(record->size()))) {
    failed_ = true;
    return nullptr;
  }
  return &scratch;
}

Error recordsUndecodable(const pb::Descriptor* listType) {
  return Error::connect(Code::Internal,
                        "unmarshal into " + listType->full_name() + ": proto: cannot parse invalid wire-format data");
}

}  // namespace kelvo::output
