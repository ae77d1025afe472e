/*
 * Converts protobuf messages to and from nlohmann JSON by way of text: one library prints the JSON
 * and the other parses it, in both directions.
 */
#include "sim/model/proto_json.h"

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

namespace kelvo::sim {

namespace pb = google::protobuf;

nlohmann::json protoJson(const pb::Message& m) {
  std::string s;
  pb::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  (void)pb::util::MessageToJsonString(m, &s, o);
  return nlohmann::json::parse(s);
}

bool fromProtoJson(const nlohmann::json& j, pb::Message* m) {
  return pb::util::JsonStringToMessage(j.dump(), m).ok();
}

}  // namespace kelvo::sim
