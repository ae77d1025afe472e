#pragma once
// Printing service responses: canonical proto3 JSON (the default) or, for the
// "table"/"text" formats, the table layout registered for the message type.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "output/proto_json.h"

namespace kelvo::output {

// Prints `msg` to `out` in `format` ("table"/"text" in any case select tables).
// A type without a table layout, and every other format, prints as JSON
// followed by a newline; nothing is printed when encoding fails.
Result<void> PrintProto(std::ostream& out, const google::protobuf::Message& msg, std::string_view format);
// The same with explicit JSON options (tests choose the emit-all types).
Result<void> PrintProto(std::ostream& out, const google::protobuf::Message& msg, std::string_view format,
                        const JSONOptions& options);

// Prints a list answer (listField of `listType`) given as its wire-format
// body, which client::checkListBounded has checked: the text PrintProto
// prints for the decoded message, made one record at a time. Lists that
// must be decoded whole to be printed (a type printed with every field, a
// table drawn from the whole message) are decoded here first.
Result<void> PrintListBody(std::ostream& out, const google::protobuf::Descriptor* listType, std::string_view body,
                           std::string_view format, const JSONOptions& options);
Result<void> PrintListBody(std::ostream& out, const google::protobuf::Descriptor* listType, std::string_view body,
                           std::string_view format);

// Canonical proto3 JSON of `msg`, two-space indented, without a final newline.
Result<std::string> ToJSON(const google::protobuf::Message& msg);

// A header line and rows of text through the tab-aligned writer (padding
// 3), for tables a command builds itself rather than from a message.
Result<void> PrintAlignedRows(std::ostream& out, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows);

}  // namespace kelvo::output
