#pragma once
// Canonical proto3 JSON of any message, by reflection. The layout and number
// forms are those other clients of the service print (multi-line, two-space
// indent, fields in declaration order, lowerCamelCase names, enum value
// names, 64-bit integers as strings, default values left out), which the
// library's own MessageToJsonString does not reproduce.

#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "core/error.h"
#include "output/json_writer.h"
#include "output/wire_records.h"

namespace kelvo::output {

// The one response printed with every field, set or not: scripts that check
// Git proxy authorization read its keys without testing for their presence.
inline constexpr std::string_view kEmitUnpopulatedType = "kelvo.v1.CheckGitProxyAuthorizationResponse";

struct JSONOptions {
  // Full names of the message types printed with their unpopulated fields
  // too: unset scalars as their zero value, empty lists and maps as [] and
  // {}, unset sub-messages as null; fields of a oneof (and proto3 optional
  // fields) only when set. The type of the printed message decides, and the
  // rule then holds for every message nested in it.
  std::vector<std::string> emitUnpopulatedTypes{std::string(kEmitUnpopulatedType)};
};

// Canonical JSON of `msg`, without a final newline. Fails, as the mapping
// does, on text that is not valid UTF-8 and on out-of-range well-known values.
Result<std::string> ToJSON(const google::protobuf::Message& msg, const JSONOptions& options);
// The same text in blocks, so a large answer is held once and printed
// without being joined first.
Result<TextChunks> ToJSONChunks(const google::protobuf::Message& msg, const JSONOptions& options);

// Writes to `out` the canonical JSON of a list message (listField) given as
// its wire-format body, and a newline: the text ToJSON gives for the whole
// message with default options, written out in parts of some 64 KiB as it is
// made, so that neither the list nor its text is ever held whole. Each record
// is printed straight from its wire form (WireJSON) where it can be, else
// decoded into `scratch` (a message of the record type) and printed by
// reflection: the text is the same either way. Fails when a record does not
// decode, or on what ToJSON fails on, and then may have written part of the
// text: callers check the body first.
Result<void> WriteJSONBody(std::ostream& out, const google::protobuf::Descriptor* listType, std::string_view body,
                           google::protobuf::Message& scratch);

}  // namespace kelvo::output
