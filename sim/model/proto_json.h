#pragma once
// Messages in the state file: the protobuf JSON form with the schema's field
// names, so a state file reads like the journal's requests.

#include <google/protobuf/message.h>
#include <nlohmann/json_fwd.hpp>

namespace kelvo::sim {

nlohmann::json protoJson(const google::protobuf::Message& m);
// Fills `m` from protoJson()'s form; false when it does not fit the message.
bool fromProtoJson(const nlohmann::json& j, google::protobuf::Message* m);

}  // namespace kelvo::sim
