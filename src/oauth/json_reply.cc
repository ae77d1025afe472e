#include "oauth/json_reply.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/quote.h"

namespace kelvo::oauth {
namespace {

using json = nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keys that differ only in letter case still match, as Go folds them: ASCII
// letters, plus the Kelvin sign and the long s, which fold to k and s.
std::string foldKey(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i).starts_with("\xE2\x84\xAA")) {
      out += 'k';
      i += 2;
    } else if (key.substr(i).starts_with("\xC5\xBF")) {
      out += 's';
      i += 1;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
    }
  }
  return out;
}

// Walks the parser's events and stores the top-level object's members.
class ReplyHandler : public nlohmann::json_sax<json> {
 public:
  ReplyHandler(std::string_view typeName, const std::vector<JSONMember>& members)
      : typeName_(typeName), members_(members) {}

  // The first type error met, if any.
  const std::optional<Error>& typeError() const { return typeError_; }

  bool null() override {
    take();
    return true;
  }
  bool boolean(bool) override { return mismatch("bool", "bool"); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return mismatch("number", "number " + std::to_string(v));
    return integer(static_cast<std::int64_t>(v));
  }
  // A fraction, an exponent or a value too large for 64 bits.
  bool number_float(number_float_t, const string_t& literal) override { return mismatch("number", "number " + literal); }
  bool string(string_t& v) override {
    if (depth_ == 0) return topMismatch("string");
    if (const JSONMember* m = take()) {
      if (auto* s = std::get_if<std::string*>(&m->target)) {
        **s = v;
      } else {
        memberMismatch(*m, "string");
      }
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      topIsObject_ = true;
    } else if (const JSONMember* m = take()) {
      memberMismatch(*m, "object");
    }
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1 && topIsObject_) pending_ = find(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      topMismatch("array");
    } else if (const JSONMember* m = take()) {
      memberMismatch(*m, "array");
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) override {
    position_ = position;
    lastToken_ = lastToken;
    what_ = ex.what();
    return false;
  }

  std::size_t position_ = 0;
  std::string lastToken_;
  std::string what_;

 private:
  const JSONMember* find(const std::string& key) const {
    for (const auto& m : members_)
      if (m.name == key) return &m;
    std::string folded = foldKey(key);
    for (const auto& m : members_)
      if (foldKey(m.name) == folded) return &m;
    return nullptr;
  }

  // The member the current value belongs to, consumed by that value.
  const JSONMember* take() {
    const JSONMember* m = depth_ == 1 ? pending_ : nullptr;
    if (depth_ == 1) pending_ = nullptr;
    return m;
  }

  bool integer(std::int64_t v) {
    if (depth_ == 0) return topMismatch("number");
    if (const JSONMember* m = take()) {
      if (auto* n = std::get_if<std::int64_t*>(&m->target)) {
        **n = v;
      } else {
        memberMismatch(*m, "number");
      }
    }
    return true;
  }

  // `asText` names the value when it meets a text member, `asInteger` when it
  // meets an integer member (Go shows the literal of a number it cannot store).
  bool mismatch(std::string_view asText, std::string_view asInteger) {
    if (depth_ == 0) return topMismatch(asText);
    if (const JSONMember* m = take())
      memberMismatch(*m, std::holds_alternative<std::string*>(m->target) ? asText : asInteger);
    return true;
  }

  bool topMismatch(std::string_view value) {
    if (!typeError_) typeError_ = Error::format("json: cannot unmarshal {} into Go value of type {}", value, typeName_);
    return true;
  }

  void memberMismatch(const JSONMember& m, std::string_view value) {
    if (typeError_) return;
    std::string_view record = typeName_.substr(typeName_.rfind('.') + 1);
    typeError_ = Error::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", value, record, m.name,
                               std::holds_alternative<std::string*>(m.target) ? "string" : "int64");
  }

  std::string_view typeName_;
  const std::vector<JSONMember>& members_;
  int depth_ = 0;
  bool topIsObject_ = false;
  const JSONMember* pending_ = nullptr;
  std::optional<Error> typeError_;
};

// Where the scanner was when it met the offending character, in Go's words.
std::string_view syntaxPlace(std::string_view what) {
  if (what.find("while parsing object key") != std::string_view::npos) return "looking for beginning of object key string";
  if (what.find("while parsing object separator") != std::string_view::npos) return "after object key";
  if (what.find("while parsing object ") != std::string_view::npos) return "after object key:value pair";
  if (what.find("while parsing array") != std::string_view::npos) return "after array element";
  return "looking for beginning of value";
}

std::string invalidCharacter(char c, std::string_view place) {
  return fmt::format("invalid character {} {}", goQuoteRune(static_cast<unsigned char>(c)), place);
}

// Rewrites the parser's failure as Go's decoder words it.
Error syntaxError(std::string_view body, const ReplyHandler& h) {
  if (h.position_ == 0 || h.position_ > body.size()) return Error::make("unexpected EOF");
  const std::string_view what = h.what_;
  const size_t last = h.position_ - 1;  // the character the lexer stopped at

  // A whole token arrived where it does not belong ("unexpected ']'").
  // The token ends at `last`; Go names its first character.
  if (what.find(" - unexpected ") != std::string_view::npos) {
    size_t start = last;
    auto inNumber = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || std::strchr("+-.eE", c); };
    auto inWord = [](char c) { return c >= 'a' && c <= 'z'; };
    if (std::isdigit(static_cast<unsigned char>(body[last]))) {
      while (start > 0 && inNumber(body[start - 1])) --start;
      // "01" is two numbers to the scanner: the second one is out of place.
      size_t zero = body[start] == '-' ? start + 1 : start;
      if (zero < last && body[zero] == '0' && std::isdigit(static_cast<unsigned char>(body[zero + 1]))) start = zero + 1;
    } else if (inWord(body[last])) {
      while (start > 0 && inWord(body[start - 1])) --start;
    }
    return Error::make(invalidCharacter(body[start], syntaxPlace(what)));
  }
  if (what.find("invalid number") != std::string_view::npos) {
    if (what.find("after '.'") != std::string_view::npos)
      return Error::make(invalidCharacter(body[last], "after decimal point in numeric literal"));
    if (what.find("exponent") != std::string_view::npos)
      return Error::make(invalidCharacter(body[last], "in exponent of numeric literal"));
    return Error::make(invalidCharacter(body[last], "in numeric literal"));
  }
  if (what.find("invalid string") != std::string_view::npos) {
    if (what.find("control character") != std::string_view::npos)
      return Error::make(invalidCharacter(body[last], "in string literal"));
    if (what.find("after backslash") != std::string_view::npos)
      return Error::make(invalidCharacter(body[last], "in string escape code"));
    if (what.find("\\u") != std::string_view::npos)
      return Error::make(invalidCharacter(body[last], "in \\u hexadecimal character escape"));
    return Error::make(invalidCharacter(body[last], "in string literal"));
  }
  // An invalid literal: either a misspelt true, false or null, or a
  // character that cannot start anything here.
  size_t start = last;
  while (start > 0 && body[start - 1] >= 'a' && body[start - 1] <= 'z') --start;
  std::string_view prefix = body.substr(start, last - start);
  if (!prefix.empty() && syntaxPlace(what) == "looking for beginning of value") {
    for (std::string_view word : {"true", "false", "null"}) {
      if (word.starts_with(prefix) && prefix.size() < word.size())
        return Error::make(invalidCharacter(
            body[last], fmt::format("in literal {} (expecting {})", word, goQuoteRune(word[prefix.size()]))));
      if (word == prefix) return Error::make(invalidCharacter(body[last], "after top-level value"));
    }
  }
  return Error::make(invalidCharacter(body[start], syntaxPlace(what)));
}

}  // namespace

Result<void> decodeJSONReply(std::string_view body, std::string_view typeName, const std::vector<JSONMember>& members) {
  if (std::ranges::all_of(body, isSpace)) return fail("EOF");
  // The parser would skip a byte order mark; a Go decoder does not.
  if (body.starts_with("\xEF\xBB\xBF")) return fail(invalidCharacter('\xEF', "looking for beginning of value"));

  ReplyHandler handler(typeName, members);
  // Not strict: like a stream decoder, stop after the first value.
  bool ok = json::sax_parse(body, &handler, json::input_format_t::json, /*strict=*/false);
  if (!ok) return fail(syntaxError(body, handler));
  if (handler.typeError()) return fail(*handler.typeError());
  return {};
}

}  // namespace kelvo::oauth
