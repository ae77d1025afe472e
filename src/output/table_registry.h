#pragma once
// The table layouts of the "table"/"text" output formats, keyed by message
// type. Each group of resource tables registers its layouts from its own
// file; renderTable only looks them up, so adding a layout never touches the
// dispatcher.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "output/wire_records.h"

namespace kelvo::output {

// Prints one message of the registered type to `out` and returns the error
// that the layout reports (normally its tab writer's flush error).
using TableLayout = std::function<Result<void>(const google::protobuf::Message& msg, std::ostream& out)>;

// Registers the layout of the message type named `fullName`
// ("kelvo.v1.ListBotsResponse"), replacing any earlier one.
void registerTableLayout(std::string fullName, TableLayout layout);

// The same, for a generated message type, handing the layout the typed
// message.
template <typename T>
void registerTableLayout(std::function<Result<void>(const T& msg, std::ostream& out)> layout) {
  registerTableLayout(T::descriptor()->full_name(),
                      [layout = std::move(layout)](const google::protobuf::Message& msg, std::ostream& out) {
                        if (const T* typed = google::protobuf::DynamicCastToGenerated<T>(&msg)) {
                          return layout(*typed, out);
                        }
                        // Same type name, other descriptor pool: go through the wire form.
                        T copy;
                        copy.ParsePartialFromString(msg.SerializePartialAsString());
                        return layout(copy, out);
                      });
}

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

// A table of a list's records, drawn as they come: from a decoded list, or
// from a list answer's body without decoding the whole (renderTableRecords).
using RecordTableLayout = std::function<Result<void>(RecordSource& records, std::ostream& out)>;

// Registers the layout of the list type named `fullName`, for the decoded
// message (renderTable) and for its records alone (renderTableRecords).
void registerRecordTableLayout(std::string fullName, RecordTableLayout layout);

template <typename List, typename Record>
void registerRecordTableLayout(std::function<Result<void>(Records<Record>& records, std::ostream& out)> layout) {
  registerRecordTableLayout(List::descriptor()->full_name(),
                            [layout = std::move(layout)](RecordSource& source, std::ostream& out) {
                              Records<Record> records(source);
                              return layout(records, out);
                            });
}

// Prints a list's records with the record layout of `listType`. Returns
// false, printing nothing, when the type has none; otherwise true, or the
// layout's error (a record that does not decode included).
Result<bool> renderTableRecords(const google::protobuf::Descriptor* listType, RecordSource& records,
                                std::ostream& out);

// Whether the type named by `type` has a layout.
bool hasTableLayout(const google::protobuf::Descriptor* type);

// Prints `msg` with the layout of its type. Returns false, printing
// nothing, when the type has no layout; otherwise true, or the layout's
// error.
Result<bool> renderTable(const google::protobuf::Message& msg, std::ostream& out);

}  // namespace kelvo::output
