#pragma once
// Decoding of the authorization server's JSON replies into flat records of
// text and 64-bit integer members, with the outcomes a Go client's
// json.Decoder gives, because these errors reach users unchanged:
//  - one value is read from the start of the body; data after it is not read;
//  - an empty (or all-blank) body fails with "EOF", a cut-off one with
//    "unexpected EOF", a malformed one with "invalid character 'x' <where>";
//  - keys match a member's name exactly, else ignoring letter case; unknown
//    keys are ignored; the last of duplicate keys wins; null leaves a member
//    as it was, and a top-level null leaves the whole record as it was;
//  - a value of the wrong type ("3600" or 1.5 for an integer, 1 for a text)
//    fails with "json: cannot unmarshal ... into Go struct field T.name of
//    type int64"; decoding goes on and the first such error is returned.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace kelvo::oauth {

// One member of the record: its JSON name and where the value goes.
struct JSONMember {
  std::string name;
  std::variant<std::string*, std::int64_t*> target;
};

// Fills `members` from `body`. `typeName` is the record's type as error texts
// name it, package first ("oauth.oauthTokenResponse").
Result<void> decodeJSONReply(std::string_view body, std::string_view typeName, const std::vector<JSONMember>& members);

}  // namespace kelvo::oauth
