#pragma once
// Canonical JSON of a message read straight from its wire form, with the
// bytes the reflective encoder (proto_json) prints for the same message
// decoded: the fields in declaration order, the same names, numbers, enum
// names, maps by key, base64 bytes and defaults left out. A long listing is
// then printed without decoding its records or asking reflection for each
// field; what each type needs is worked out once, from its descriptor.
//
// The printer takes the common shapes and hands everything else back: a
// field sent twice (which the decoder overrides or merges, checking both),
// two fields of one oneof, a map key sent twice, malformed data, groups,
// text that is not UTF-8, nesting past 64. The caller then decodes that
// record and prints it by reflection, whose verdict stands.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "output/json_writer.h"

namespace kelvo::output {

class WireJSON {
 public:
  // A printer for messages of `type`, or nullptr when a type reachable from
  // it is one it leaves to reflection (not proto3, or a well-known type,
  // whose JSON forms have rules of their own).
  static std::unique_ptr<WireJSON> forType(const google::protobuf::Descriptor* type);
  ~WireJSON();

  // Writes the JSON of `wire`, an encoded message of the type. False when
  // the record is to be decoded and printed by reflection instead: the
  // caller drops what was written (JsonWriter::rewind).
  [[nodiscard]] bool print(JsonWriter& w, std::string_view wire);

  struct Type;
  struct Field;

 private:
  struct Frame;
  WireJSON() = default;
  const Type* plan(const google::protobuf::Descriptor* d);

  bool message(JsonWriter& w, const Type& type, std::string_view wire, std::size_t depth);
  bool list(JsonWriter& w, const Field& f, const Frame& frame, int first, std::size_t depth);
  bool map(JsonWriter& w, const Field& f, Frame& frame, int first, std::size_t depth);
  Frame& frame(std::size_t depth);

  const Type* root_ = nullptr;
  bool usable_ = true;
  std::unordered_map<const google::protobuf::Descriptor*, std::unique_ptr<Type>> types_;
  std::vector<std::unique_ptr<Frame>> frames_;
};

}  // namespace kelvo::output
