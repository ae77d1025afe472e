#include "output/wire_records.h"

#include "output/wire_reader.h"

namespace kelvo::output {

namespace pb = google::protobuf;

const pb::FieldDescriptor* listField(const pb::Descriptor* type) {
  if (type == nullptr || type->field_count() != 1) return nullptr;
  const pb::FieldDescriptor* f = type->field(0);
  if (!f->is_repeated() || f->type() != pb::FieldDescriptor::TYPE_MESSAGE || f->is_map()) return nullptr;
  return f;
}

std::optional<std::string_view> WireRecords::next() {
  while (!rest_.empty() && !bad_) {
    const char* const begin = rest_.data();
    const char* const end = begin + rest_.size();
    std::uint32_t tag = 0;
    const char* p = wire::readTag(begin, end, tag);
    if (p != nullptr && tag == tag_) {
      std::uint64_t length = 0;
      p = wire::readSize(p, end, length);
      if (p == nullptr || length > static_cast<std::uint64_t>(end - p)) {
        bad_ = true;
        break;
      }
      const std::string_view record(p, static_cast<std::size_t>(length));
      rest_.remove_prefix(static_cast<std::size_t>(p - begin) + record.size());
      return record;
    }
    // Tag 0 and a group's end tag are not fields: the decoder refuses them,
    // and so does skipField.
    if (p != nullptr) p = wire::skipField(p, end, tag);
    if (p == nullptr) {
      bad_ = true;
      break;
    }
    rest_.remove_prefix(static_cast<std::size_t>(p - begin));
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
  const char* p = record.data();
  const char* const end = p + record.size();
  while (p < end) {
    const char* const start = p;
    std::uint32_t tag = 0;
    p = wire::readTag(p, end, tag);
    if (p != nullptr) p = wire::skipField(p, end, tag);
    if (p == nullptr) return std::nullopt;
    const std::uint32_t number = tag >> 3;
    if (number < read_.size() && read_[number]) kept_.append(start, static_cast<std::size_t>(p - start));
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
