#pragma once
// The one reader of the small JSON records other programs send us (OAuth
// replies, Connect error bodies, the release metadata, terminal frames). It
// fills a flat record of text and integer fields the way Go's encoding/json
// fills a struct, because those outcomes, and for OAuth the error texts
// themselves, reach users unchanged:
//  - keys match a field's name exactly, else under Go's case folding
//    ("EXPIRES_IN", or a Kelvin sign for the k); unknown keys are ignored,
//    whatever their value; the last of duplicate keys wins;
//  - null leaves a field as it was, and a top-level null the whole record;
//  - a value of the wrong type for its field ("3600" or 1.5 for an integer,
//    1 for a text, 70000 for a uint16) fails with "json: cannot unmarshal ...
//    into Go struct field T.name of type int64", of kind JsonTypeMismatch;
//    decoding goes on, so the other fields are filled, and the first such
//    error is returned;
//  - a value nested more than 10,000 levels deep is refused as Go refuses
//    it, "exceeded max depth", at the first bracket past the limit;
//  - a syntax error wins over a type error and reads as Go's: "invalid
//    character 'x' <where>", and for a cut-off document "unexpected EOF" (a
//    stream) or "unexpected end of JSON input" (a whole text).

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace kelvo {

// An integer field and the range of the Go type it stands for.
struct JsonInt {
  JsonInt(std::int64_t* out, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
          std::int64_t max = std::numeric_limits<std::int64_t>::max(), std::string_view goType = "int64")
      : out(out), min(min), max(max), goType(goType) {}
  std::int64_t* out;
  std::int64_t min, max;
  std::string_view goType;
};

// A text field that is checked as it is read, as a Go type with its own text
// decoding is: its error ends the decoding at once and is returned.
using JsonTextCheck = std::function<Result<void>(const std::string&)>;

// One field of the record: its JSON name and where the value goes.
struct JsonField {
  std::string_view name;
  std::variant<std::string*, JsonInt, JsonTextCheck> target;
};

// How much of the body the document is.
enum class JsonInput {
  FirstValue,  // json.Decoder: one value from the start; what follows is not read
  WholeText,   // json.Unmarshal: one value, then nothing but white space
};

// Fills `fields` from `body`. `typeName` is the record's Go type, package
// first ("oauth.oauthTokenResponse"), as the error texts name it.
Result<void> readJsonRecord(std::string_view body, std::string_view typeName, const std::vector<JsonField>& fields,
                            JsonInput input = JsonInput::FirstValue);

}  // namespace kelvo
