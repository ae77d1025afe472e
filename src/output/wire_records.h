#pragma once
// Answers that are lists of records (a message whose one field is a repeated
// message: ListBotsResponse and its kind), gone through one record at a time
// from the wire form instead of as one decoded message. A listing of 10,000
// records then never holds more than one of them decoded: the answer's
// memory stays close to its body's, and the printers touch the same few
// objects for every record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "core/error.h"

namespace kelvo::output {

// The field of `type` when it is a list of records: its one field, repeated,
// of a message type that is not a map entry. Otherwise nullptr.
const google::protobuf::FieldDescriptor* listField(const google::protobuf::Descriptor* type);

// The encoded records of a list's body, in the order they arrive. Other
// fields at the top (unknown to this build, or the list field sent with
// another wire type) are stepped over, as the decoder keeps them aside
// without printing them.
class WireRecords {
 public:
  WireRecords(std::string_view body, int fieldNumber) : rest_(body), tag_(static_cast<std::uint32_t>(fieldNumber) << 3 | 2) {}

  // The next record's bytes; nullopt at the end, and when the body does not
  // walk as wire format (bad() then says so).
  std::optional<std::string_view> next();
  bool bad() const { return bad_; }

 private:
  std::string_view rest_;
  std::uint32_t tag_;  // the list field, length-delimited
  bool bad_ = false;
};

// Where a printer takes its records from: a decoded list or a body.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The next record, or nullptr at the end. A record decoded from the wire
  // goes into `scratch` (a message of the record type, reused for each) and
  // lives until the next call.
  virtual const google::protobuf::Message* next(google::protobuf::Message& scratch) = 0;
  // Set once a record failed to decode: the printer reports it.
  virtual bool failed() const { return false; }
  // Says that only the record fields numbered in `fields` will be read
  // (none: every field): a source that decodes records may leave the
  // others out.
  virtual void readOnly(std::span<const int> fields) { (void)fields; }
};

// The records of a decoded list message.
class MessageRecords final : public RecordSource {
 public:
  MessageRecords(const google::protobuf::Message& list, const google::protobuf::FieldDescriptor* field);
  const google::protobuf::Message* next(google::protobuf::Message& scratch) override;

 private:
  const google::protobuf::Message& list_;
  const google::protobuf::FieldDescriptor* field_;
  int size_;
  int at_ = 0;
};

// The records of a list's body, each decoded into the printer's scratch
// message when it is asked for.
class BodyRecords final : public RecordSource {
 public:
  BodyRecords(std::string_view body, const google::protobuf::FieldDescriptor* field)
      : records_(body, field->number()) {}
  const google::protobuf::Message* next(google::protobuf::Message& scratch) override;
  bool failed() const override { return failed_; }
  void readOnly(std::span<const int> fields) override;

 private:
  // The fields of `record` that are read, in the order they came; nullopt
  // when the record does not walk as wire format (the decoder then judges
  // it whole).
  std::optional<std::string_view> keptFields(std::string_view record);

  WireRecords records_;
  bool failed_ = false;
  std::vector<bool> read_;  // by field number; empty: every field
  std::string kept_;
};

// The error of a list whose body does not decode, as the decoder reports it:
// "unmarshal into <type>: proto: cannot parse invalid wire-format data".
Error recordsUndecodable(const google::protobuf::Descriptor* listType);

}  // namespace kelvo::output
