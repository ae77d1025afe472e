/*
 * Prints a service answer to a stream as a table or as JSON. A format naming a table is tried
 * first, and when no table comes of it the call goes on to JSON. PrintProto encodes the whole
 * message before it writes, while PrintListBody takes wire bytes and hands them to a printer that
 * works record by record, unless its checks find that the list must be decoded first, in which
 * case it ends in PrintProto.
 */
#include "output/print.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/strings_fold.h"
#include "output/stream_write.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

// Only these two words select tables; every other format, known or not,
// means JSON and is never an error.
bool isTableFormat(std::string_view format) {
  return asciiEqualFold(format, "table") || asciiEqualFold(format, "text");
}

// Whether printing a record of `type` may fail on a value that decoded well
// (the well-known types whose JSON forms have ranges and rules). Such lists
// are decoded whole, so that a failure still prints nothing.
bool mayFailToPrint(const google::protobuf::Descriptor* type, std::vector<const google::protobuf::Descriptor*>& seen) {
  // A type met before counts as false: either it was found unable to fail or its fields are still
  // being checked further up the recursion. This also ends the walk for a type that contains
  // itself.
  if (std::find(seen.begin(), seen.end(), type) != seen.end()) return false;
  seen.push_back(type);
  // The whole package counts, so a record with a google.protobuf.Empty field is decoded whole too.
  if (type->full_name().starts_with("google.protobuf.")) return true;
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::Descriptor* inner = type->field(i)->message_type();
    if (inner != nullptr && mayFailToPrint(inner, seen)) return true;
  }
  return false;
}

}  // namespace

Result<void> PrintProto(std::ostream& out, const google::protobuf::Message& msg, std::string_view format,
                        const JSONOptions& options) {
  if (isTableFormat(format)) {
    TRY(bool handled, printMessageTable(msg, out));
    if (handled) return {};
  }
  // An encoding error returns here, before the stream has been touched.
  TRY(TextChunks json, ToJSONChunks(msg, options));
  json.push_back('\n');
  const std::vector<std::string_view> pieces = json.pieces();
  return writeOutput(out, pieces);
}

Result<void> PrintListBody(std::ostream& out, const google::protobuf::Descriptor* listType, std::string_view body,
                           std::string_view format, const JSONOptions& options) {
  namespace pb = google::protobuf;
  const pb::FieldDescriptor* field = listField(listType);
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(listType);
  if (field == nullptr || prototype == nullptr) return fail(recordsUndecodable(listType));
  const pb::Message* recordPrototype = pb::MessageFactory::generated_factory()->GetPrototype(field->message_type());
  const bool emitAll = std::find(options.emitUnpopulatedTypes.begin(), options.emitUnpopulatedTypes.end(),
                                 listType->full_name()) != options.emitUnpopulatedTypes.end();
  if (isTableFormat(format)) {
    BodyRecords records(body, field);
    TRY(bool handled, printRecordTable(listType, records, out));
    if (handled) return {};
  }
  std::vector<const pb::Descriptor*> seen;
  // A table format gets this far only when printRecordTable declined. If the type still has a
  // layout, the table needs the decoded message, and PrintProto below draws it.
  if (!emitAll && recordPrototype != nullptr && (!isTableFormat(format) || !hasTableLayout(listType)) &&
      !mayFailToPrint(field->message_type(), seen)) {
    std::unique_ptr<pb::Message> scratch(recordPrototype->New());
    return WriteJSONBody(out, listType, body, *scratch);
  }
  // Decoded whole, as any other answer.
  std::unique_ptr<pb::Message> msg(prototype->New());
  if (!msg->ParseFromArray(body.data(), static_cast<int>(body.size()))) return fail(recordsUndecodable(listType));
  return PrintProto(out, *msg, format, options);
}

Result<void> PrintListBody(std::ostream& out, const google::protobuf::Descriptor* listType, std::string_view body,
                           std::string_view format) {
  return PrintListBody(out, listType, body, format, JSONOptions{});
}

Result<void> PrintProto(std::ostream& out, const google::protobuf::Message& msg, std::string_view format) {
  return PrintProto(out, msg, format, JSONOptions{});
}

}  // namespace kelvo::output
