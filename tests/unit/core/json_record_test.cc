/*
 * These tests pin how readJsonRecord fills caller-owned variables from a JSON object and which
 * error text it gives when it cannot. The caller passes a type name and a list of key and
 * destination pairs; values are written through the pointers, so the tests look at the
 * destinations as well as the result. Errors fall into two groups, told apart by
 * ErrorKind::JsonTypeMismatch: a well-formed value of the wrong type carries that kind, while
 * syntax, depth and check failures do not. By default reading stops after the first value, and
 * JsonInput::WholeText makes anything but white space after it an error.
 */
#include "core/json_record.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// The starting values are chosen to be recognisable: "old" and -1 still standing after a decode
// show that the member was never written, which an empty string or 0 could not show as clearly.
struct Reply {
  std::string access = "old";
  std::string refresh;
  std::int64_t expiresIn = -1;
};

// The record type is given with its package prefix. Errors about the whole value print it in full,
// as "oauth.oauthTokenResponse", while errors about a field print only the part after the dot, as
// "oauthTokenResponse.expires_in". The pointers lead into r, so r must outlive the call.
Result<void> decode(std::string_view body, Reply& r) {
  return readJsonRecord(body, "oauth.oauthTokenResponse",
                        {{"access_token", &r.access}, {"refresh_token", &r.refresh}, {"expires_in", &r.expiresIn}});
}

TEST(JsonRecord, StoresFieldsLikeAGoDecoder) {
  struct Case {
    std::string body;
    std::string access, refresh;
    std::int64_t expiresIn;
    std::string why;
  };
  // An expected "old" or -1 means the row must leave that member untouched. The Kelvin sign row
  // splits its literal before "en" because a \x escape takes as many hex digits as follow, and
  // would swallow the e.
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
    // A fresh record for each row, so a value stored by one row cannot make the next one pass.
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

TEST(JsonRecord, TypeErrorsNameTheFieldAndCarryTheirKind) {
  // The literal is quoted in the message only when a number fails to fit an integer field; a
  // number meant for a string, or standing in for the whole record, is called just "number". A
  // fraction or exponent is refused even when its value is whole, as with 3.0 and 1e3. The field
  // is named as the caller listed it, not as the input spelled it, so EXPIRES_IN is reported as
  // expires_in. With two bad fields, the first one is reported.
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
    EXPECT_TRUE(res.error().is(ErrorKind::JsonTypeMismatch)) << body;
  }
}

TEST(JsonRecord, SyntaxErrorsReadAsGosDecoder) {
  // Input with no value at all gives "EOF", and input that ends inside a value gives "unexpected
  // EOF". A leading zero ends its number, so in 01 the 1 is reported as a stray character after
  // the pair. An offending byte is shown as the code point of the same number: 0xEF appears as
  // U+00EF, which is C3 AF in UTF-8.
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
    EXPECT_FALSE(res.error().is(ErrorKind::JsonTypeMismatch)) << body;
  }
}

TEST(JsonRecord, SyntaxErrorWinsOverAnEarlierTypeError) {
  Reply r;
  // The string for expires_in is already a type error when the text breaks off after the comma, so
  // the mismatch has to be held back until the syntax of the rest is known.
  auto res = decode(R"({"expires_in":"x",)", r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "unexpected EOF");
  EXPECT_FALSE(res.error().is(ErrorKind::JsonTypeMismatch));
}

// Go's decoder refuses more than 10,000 levels of nesting; so does this
// reader, at the first bracket past the limit, however much input follows.
TEST(JsonRecord, NestingPastGosLimitIsRefused) {
  // Nothing stands between the opening and closing parts, so repeated {"a": is not valid JSON at
  // its centre. That does not matter here, as the limit is met before the centre is reached.
  auto nested = [](std::string_view open, std::string_view close, int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  // The enclosing object counts as a level: 9999 arrays inside it make 10000 and pass, while 10000
  // make 10001 and are refused. The limit holds for a member the record does not list, though its
  // value is only skipped.
  struct Case {
    std::string body;
    const char* want;  // nullptr: decoded
  } cases[] = {
      {R"({"expires_in":7,"x":)" + nested("[", "]", 9999) + "}", nullptr},
      {R"({"expires_in":7,"x":)" + nested("[", "]", 10000) + "}", "exceeded max depth"},
      {R"({"x":)" + nested(R"({"a":)", "}", 10000) + "}", "exceeded max depth"},
      // Cut off after the limit: the depth is the fault, not the missing end.
      {std::string(4 << 20, '['), "exceeded max depth"},
  };
  for (const auto& c : cases) {
    Reply r;
    auto res = decode(c.body, r);
    if (!c.want) {
      ASSERT_TRUE(res) << res.error().text();
      EXPECT_EQ(r.expiresIn, 7);
      continue;
    }
    ASSERT_FALSE(res) << c.body.substr(0, 40);
    EXPECT_EQ(res.error().text(), c.want) << c.body.substr(0, 40);
  }
}

// A whole text, as json.Unmarshal reads it: nothing may follow the value.
TEST(JsonRecord, AWholeTextEndsWithItsValue) {
  // The same trailing text that the default mode accepts is an error here, and input that ends
  // early reads "unexpected end of JSON input" instead of either EOF text. The array and number
  // rows would be type mismatches on their own, yet the stray character after them is what gets
  // reported. Brackets and escaped quotes inside strings must not be taken for the end of the
  // value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"{\"access_token\":\"a\"} \r\n", std::nullopt},
      {R"({"access_token":"a"} trailing)", "invalid character 't' after top-level value"},
      {R"({"access_token":"a"}{})", "invalid character '{' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {R"(["}",{"a":"\"]"}] ])", "invalid character ']' after top-level value"},
      {"-0.5e+3x", "invalid character 'x' after top-level value"},
      {"", "unexpected end of JSON input"},
      {R"({"access_token":"a")", "unexpected end of JSON input"},
  };
  for (const auto& [body, want] : cases) {
    Reply r;
    auto res = readJsonRecord(body, "oauth.oauthTokenResponse", {{"access_token", &r.access}}, JsonInput::WholeText);
    if (!want) {
      EXPECT_TRUE(res) << body << ": " << res.error().text();
      continue;
    }
    ASSERT_FALSE(res) << body;
    EXPECT_EQ(res.error().text(), *want) << body;
  }
}

TEST(JsonRecord, IntegersStayInTheRangeOfTheirGoType) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"cols":65535})", std::nullopt},
      {R"({"cols":0})", std::nullopt},
      {R"({"cols":65536})", "json: cannot unmarshal number 65536 into Go struct field terminalMessage.cols of type uint16"},
      {R"({"cols":-1})", "json: cannot unmarshal number -1 into Go struct field terminalMessage.cols of type uint16"},
  };
  for (const auto& [body, want] : cases) {
    // 7 is in range but appears in no row, so finding it afterwards proves that nothing was
    // stored.
    std::int64_t cols = 7;
    // Both bounds are inclusive, 0 and 65535 being accepted. The destination stays an int64; the
    // type name given here is the one the error prints.
    auto res = readJsonRecord(body, "shell.terminalMessage", {{"cols", JsonInt(&cols, 0, 65535, "uint16")}});
    if (!want) {
      EXPECT_TRUE(res) << body;
      continue;
    }
    ASSERT_FALSE(res) << body;
    EXPECT_EQ(res.error().text(), *want);
    EXPECT_EQ(cols, 7) << "an integer out of range is not stored";
  }
}

// A checked text stops the decoding at once with its own error, ahead of an
// earlier type error; the fields before it are filled, those after it not.
TEST(JsonRecord, ACheckedTextStopsTheDecodingAtOnce) {
  std::string seen, message = "unset";
  // Each value handed to the check is logged before it is judged, so seen shows which values
  // reached it, and in what order, even when one is refused.
  auto check = [&seen](const std::string& v) -> Result<void> {
    seen += v + ";";
    if (v != "ok") return fail("not ok: " + v);
    return {};
  };
  auto decode = [&](std::string_view body) {
    return readJsonRecord(body, "connect.wireError", {{"code", check}, {"message", &message}});
  };
  ASSERT_TRUE(decode(R"({"code":"ok","Message":"m"})"));
  EXPECT_EQ(message, "m");

  // Both captured variables still hold what the successful decode left, and must be reset for the
  // checks below to mean anything.
  seen.clear();
  message = "unset";
  // The 1 for message is a type error that does not end the decoding, so "bad" still reaches the
  // check. Its failure ends everything: the second code is never checked, leaving seen at "bad;",
  // and "late" is never stored.
  auto res = decode(R"({"message":1,"code":"bad","code":"ok","message":"late"})");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "not ok: bad");
  EXPECT_FALSE(res.error().is(ErrorKind::JsonTypeMismatch));
  EXPECT_EQ(seen, "bad;");
  EXPECT_EQ(message, "unset");
}

}  // namespace
}  // namespace kelvo
