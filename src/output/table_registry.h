#pragma once
// The table layouts of the "table"/"text" output formats, keyed by message
// type: a constant table, one group of layouts per file (resource_tables.h
// lists the groups). printMessageTable only looks them up, so adding a
// layout never touches the dispatcher.

#include <iosfwd>
#include <span>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "output/wire_records.h"

namespace kelvo::output {

// How one message type prints as a table.
struct TableLayout {
  // The generated type's descriptor, asked for only when a table is looked
  // up (building descriptors at start-up would cost every command).
  const google::protobuf::Descriptor* (*type)();
  // Prints a message of the type and returns the layout's error (normally
  // its tab writer's flush error).
  Result<void> (*draw)(const google::protobuf::Message& msg, std::ostream& out);
  // For a list type (listField) drawn one record at a time: the records as
  // they come, from a decoded list or from a list answer's body, and the
  // record fields the layout reads (the others are never decoded). Null for
  // other types.
  Result<void> (*drawRecords)(RecordSource& records, std::ostream& out) = nullptr;
  std::span<const int> reads = {};
};

// The records of a list as the generated type `Record`, for a layout drawn
// one record at a time.
template <typename Record>
class Records {
 public:
  explicit Records(RecordSource& source) : source_(source) {}
  // The next record (valid until the next call), or nullptr at the end.
  const Record* next() {
    const google::protobuf::Message* m = source_.next(scratch_);
    if (m == nullptr) return nullptr;
    if (const Record* typed = google::protobuf::DynamicCastToGenerated<Record>(m)) return typed;
    // Same type name, other descriptor pool: go through the wire form.
    scratch_.ParsePartialFromString(m->SerializePartialAsString());
    return &scratch_;
  }

 private:
  RecordSource& source_;
  Record scratch_;
};

namespace table_layout_detail {

template <typename T, Result<void> (*Draw)(const T&, std::ostream&)>
Result<void> typed(const google::protobuf::Message& msg, std::ostream& out) {
  if (const T* m = google::protobuf::DynamicCastToGenerated<T>(&msg)) return Draw(*m, out);
  // Same type name, other descriptor pool: go through the wire form.
  T copy;
  copy.ParsePartialFromString(msg.SerializePartialAsString());
  return Draw(copy, out);
}

template <typename Record, Result<void> (*Draw)(Records<Record>&, std::ostream&)>
Result<void> records(RecordSource& source, std::ostream& out) {
  Records<Record> records(source);
  return Draw(records, out);
}

template <typename Record, Result<void> (*Draw)(Records<Record>&, std::ostream&)>
Result<void> wholeList(const google::protobuf::Message& msg, std::ostream& out) {
  // The decoded list is drawn through the same layout, record by record.
  MessageRecords source(msg, listField(msg.GetDescriptor()));
  return records<Record, Draw>(source, out);
}

}  // namespace table_layout_detail

// The layout of the generated type T, drawn by Draw.
template <typename T, Result<void> (*Draw)(const T&, std::ostream&)>
constexpr TableLayout layoutOf() {
  return {.type = &T::descriptor, .draw = &table_layout_detail::typed<T, Draw>};
}

// The layout of the list type List, drawn by Draw one Record at a time,
// reading only the record fields numbered in `reads`.
template <typename List, typename Record, Result<void> (*Draw)(Records<Record>&, std::ostream&)>
constexpr TableLayout recordLayoutOf(std::span<const int> reads) {
  return {.type = &List::descriptor,
          .draw = &table_layout_detail::wholeList<Record, Draw>,
          .drawRecords = &table_layout_detail::records<Record, Draw>,
          .reads = reads};
}

// The layout of the type named `fullName`, or nullptr.
const TableLayout* findTableLayout(std::string_view fullName);

// Whether the type has a layout.
bool hasTableLayout(const google::protobuf::Descriptor* type);

// Prints `msg` with the layout of its type. Returns false, printing
// nothing, when the type has no layout; otherwise true, or the layout's
// error.
Result<bool> printMessageTable(const google::protobuf::Message& msg, std::ostream& out);

// Prints a list's records with the record layout of `listType`. Returns
// false, printing nothing, when the type has none; otherwise true, or the
// layout's error (a record that does not decode included).
Result<bool> printRecordTable(const google::protobuf::Descriptor* listType, RecordSource& records,
                              std::ostream& out);

}  // namespace kelvo::output
