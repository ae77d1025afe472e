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

// Prints `msg` with the layout of its type. Returns false, printing
// nothing, when the type has no layout; otherwise true, or the layout's
// error.
Result<bool> renderTable(const google::protobuf::Message& msg, std::ostream& out);

}  // namespace kelvo::output
