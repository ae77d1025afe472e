#include "oauth/json_reply.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kelvo::oauth {
namespace {

struct Reply {
  std::string access = "old";
  std::string refresh;
  std::int64_t expiresIn = -1;
};

Result<void> decode(std::string_view body, Reply& r) {
  return decodeJSONReply(body, "oauth.oauthTokenResponse",
                         {{"access_token", &r.access}, {"refresh_token", &r.refresh}, {"expires_in", &r.expiresIn}});
}

TEST(JSONReply, StoresMembersLikeAGoDecoder) {
  struct Case {
    std::string body;
    std::string access, refresh;
    std::int64_t expiresIn;
    std::string why;
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", "a", "", 3600, ""},
      {R"({"access_token":"a","expires_in":3600,"token_type":"bearer","scope":{"x":[1,2]}})", "a", "", 3600,
       "unknown members of any type are skipped"},
      {R"({"ACCESS_TOKEN":"a","Expires_In":-7})", "a", "", -7, "keys match ignoring case"},
      {"{\"access_to\xE2\x84\xAA" "en\":\"a\"}", "a", "", -1, "the Kelvin sign folds to k"},
      {R"({"access_token":"a","access_token":"b"})", "b", "", -1, "the last duplicate wins"},
      {R"({"access_token":null,"expires_in":null})", "old", "", -1, "null leaves a member alone"},
      {"null", "old", "", -1, "a top-level null leaves the record alone"},
      {R"({"expires_in":-9223372036854775808})", "old", "", INT64_MIN, "the whole int64 range"},
      {R"({"access_token":"a"} trailing garbage)", "a", "", -1, "nothing after the first value is read"},
      {" \n{\"access_token\":\"\\u00e9\\ud83d\\ude00\"}", "\xC3\xA9\xF0\x9F\x98\x80", "", -1, "escapes decode"},
  };
  for (const auto& c : cases) {
    Reply r;
    auto res = decode(c.body, r);
    ASSERT_TRUE(res) << c.body << ": " << res.error().text();
    EXPECT_EQ(r.access, c.access) << c.body << " " << c.why;
    EXPECT_EQ(r.expiresIn, c.expiresIn) << c.body << " " << c.why;
  }
  Reply r;
  ASSERT_TRUE(decode(R"({"refresh_token":"r"})", r));
  EXPECT_EQ(r.refresh, "r");
}

TEST(JSONReply, TypeErrorsNameTheMember) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"expires_in":"3600"})",
       "json: cannot unmarshal string into Go struct field oauthTokenResponse.expires_in of type int64"},
      {R"({"expires_in":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field oauthTokenResponse.expires_in of type int64"},
      {R"({"expires_in":1e3})",
       "json: cannot unmarshal number 1e3 into Go struct field oauthTokenResponse.expires_in of type int64"},
      {R"({"expires_in":3.0})",
       "json: cannot unmarshal number 3.0 into Go struct field oauthTokenResponse.expires_in of type int64"},
      {R"({"expires_in":99999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999 into Go struct field oauthTokenResponse.expires_in of type "
       "int64"},
      {R"({"expires_in":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field oauthTokenResponse.expires_in of type "
       "int64"},
      {R"({"EXPIRES_IN":true})",
       "json: cannot unmarshal bool into Go struct field oauthTokenResponse.expires_in of type int64"},
      {R"({"access_token":1})",
       "json: cannot unmarshal number into Go struct field oauthTokenResponse.access_token of type string"},
      {R"({"access_token":{"a":1}})",
       "json: cannot unmarshal object into Go struct field oauthTokenResponse.access_token of type string"},
      {R"({"refresh_token":[],"expires_in":"x"})",
       "json: cannot unmarshal array into Go struct field oauthTokenResponse.refresh_token of type string"},
      {R"(["a"])", "json: cannot unmarshal array into Go value of type oauth.oauthTokenResponse"},
      {R"("a")", "json: cannot unmarshal string into Go value of type oauth.oauthTokenResponse"},
      {"12", "json: cannot unmarshal number into Go value of type oauth.oauthTokenResponse"},
  };
  for (const auto& [body, want] : cases) {
    Reply r;
    auto res = decode(body, r);
    ASSERT_FALSE(res) << body;
    EXPECT_EQ(res.error().text(), want) << body;
  }
}

TEST(JSONReply, SyntaxErrorsReadAsGosDecoder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"{", "unexpected EOF"},
      {R"({"access_token":"a")", "unexpected EOF"},
      {R"({"access_token":"a)", "unexpected EOF"},
      {"nul", "unexpected EOF"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"{x", "invalid character 'x' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a" "b"})", "invalid character '\"' after object key"},
      {R"({"a":1 2})", "invalid character '2' after object key:value pair"},
      {R"({"a":true false})", "invalid character 'f' after object key:value pair"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":[1 2]})", "invalid character '2' after array element"},
      {R"({"a":[1,]})", "invalid character ']' looking for beginning of value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {R"({"a":fx})", "invalid character 'x' in literal false (expecting 'a')"},
      {R"({"a":-})", "invalid character '}' in numeric literal"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":1e})", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"\u12x4"})", "invalid character 'x' in \\u hexadecimal character escape"},
  };
  for (const auto& [body, want] : cases) {
    Reply r;
    auto res = decode(body, r);
    ASSERT_FALSE(res) << body;
    EXPECT_EQ(res.error().text(), want) << body;
  }
}

TEST(JSONReply, SyntaxErrorWinsOverAnEarlierTypeError) {
  Reply r;
  auto res = decode(R"({"expires_in":"x",)", r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "unexpected EOF");
}

}  // namespace
}  // namespace kelvo::oauth
