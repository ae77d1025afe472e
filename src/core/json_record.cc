#include "core/json_record.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/quote.h"
#include "core/strings_fold.h"

namespace kelvo {
namespace {

using json = nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Go's decoder refuses a value nested deeper than this; so does this reader,
// at the first bracket past it, before reading any further.
constexpr int kMaxDepth = 10000;

// Walks the parser's events and stores the top-level object's fields.
class RecordHandler : public nlohmann::json_sax<json> {
 public:
  RecordHandler(std::string_view typeName, const std::vector<JsonField>& fields)
      : typeName_(typeName), fields_(fields) {}

  // The first type error met, if any.
  const std::optional<Error>& typeError() const { return typeError_; }
  // The error of a text check that stopped the decoding, if any.
  const std::optional<Error>& checkError() const { return checkError_; }
  // Whether the value nests deeper than Go's decoder allows.
  bool tooDeep() const { return tooDeep_; }

  bool null() override {
    take();
    return true;
  }
  bool boolean(bool) override { return mismatch("bool", "bool"); }
  bool number_integer(number_integer_t v) override { return integer(v, std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return mismatch("number", "number " + std::to_string(v));
    return integer(static_cast<std::int64_t>(v), std::to_string(v));
  }
  // A fraction, an exponent or a value too large for 64 bits.
  bool number_float(number_float_t, const string_t& literal) override { return mismatch("number", "number " + literal); }
  bool string(string_t& v) override {
    if (depth_ == 0) return topMismatch("string");
    const JsonField* f = take();
    if (f == nullptr) return true;
    if (auto* s = std::get_if<std::string*>(&f->target)) {
      **s = v;
    } else if (auto* check = std::get_if<JsonTextCheck>(&f->target)) {
      if (auto checked = (*check)(v); !checked) {
        checkError_ = checked.error();
        return false;
      }
    } else {
      fieldMismatch(*f, "string");
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      topIsObject_ = true;
    } else if (const JsonField* f = take()) {
      fieldMismatch(*f, "object");
    }
    return deeper();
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
    } else if (const JsonField* f = take()) {
      fieldMismatch(*f, "array");
    }
    return deeper();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    position_ = position;
    what_ = ex.what();
    return false;
  }

  std::size_t position_ = 0;
  std::string what_;

 private:
  bool deeper() {
    if (++depth_ > kMaxDepth) tooDeep_ = true;
    return !tooDeep_;
  }

  const JsonField* find(const std::string& key) const {
    for (const auto& f : fields_)
      if (f.name == key) return &f;
    for (const auto& f : fields_)
      if (equalFold(f.name, key)) return &f;
    return nullptr;
  }

  // The field the current value belongs to, consumed by that value.
  const JsonField* take() {
    const JsonField* f = depth_ == 1 ? pending_ : nullptr;
    if (depth_ == 1) pending_ = nullptr;
    return f;
  }

  bool integer(std::int64_t v, const std::string& literal) {
    if (depth_ == 0) return topMismatch("number");
    const JsonField* f = take();
    if (f == nullptr) return true;
    if (auto* n = std::get_if<JsonInt>(&f->target)) {
      if (v < n->min || v > n->max) {
        fieldMismatch(*f, "number " + literal);
      } else {
        *n->out = v;
      }
    } else {
      fieldMismatch(*f, "number");
    }
    return true;
  }

  // `asText` names the value when it meets a text field, `asInteger` when it
  // meets an integer field (Go shows the literal of a number it cannot store).
  bool mismatch(std::string_view asText, std::string_view asInteger) {
    if (depth_ == 0) return topMismatch(asText);
    if (const JsonField* f = take()) fieldMismatch(*f, std::holds_alternative<JsonInt>(f->target) ? asInteger : asText);
    return true;
  }

  bool topMismatch(std::string_view value) {
    if (!typeError_)
      typeError_ = Error::format("json: cannot unmarshal {} into Go value of type {}", value, typeName_)
                       .withKind(ErrorKind::JsonTypeMismatch);
    return true;
  }

  void fieldMismatch(const JsonField& f, std::string_view value) {
    if (typeError_) return;
    std::string_view record = typeName_.substr(typeName_.rfind('.') + 1);
    const auto* n = std::get_if<JsonInt>(&f.target);
    typeError_ = Error::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", value, record, f.name,
                               n != nullptr ? n->goType : "string")
                     .withKind(ErrorKind::JsonTypeMismatch);
  }

  std::string_view typeName_;
  const std::vector<JsonField>& fields_;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool topIsObject_ = false;
  const JsonField* pending_ = nullptr;
  std::optional<Error> typeError_;
  std::optional<Error> checkError_;
};

constexpr std::string_view kAfterValue = "after top-level value";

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
Error syntaxError(std::string_view body, const RecordHandler& h, std::string_view cutOff) {
  if (h.position_ == 0 || h.position_ > body.size()) return Error::make(std::string(cutOff));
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
      if (word == prefix) return Error::make(invalidCharacter(body[last], kAfterValue));
    }
  }
  return Error::make(invalidCharacter(body[start], syntaxPlace(what)));
}

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Where the first value of `s` ends. `s` must start with a whole value, after
// white space, as a parse of it has shown; the parser does not say where.
size_t firstValueEnd(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i == s.size()) return i;
  auto skipString = [&] {  // from the opening quote to past the closing one
    for (++i; i < s.size() && s[i] != '"'; ++i)
      if (s[i] == '\\') ++i;
    ++i;
  };
  const char c = s[i];
  if (c == '"') {
    skipString();
    return i;
  }
  if (c == '{' || c == '[') {
    for (int depth = 0; i < s.size();) {
      if (s[i] == '"') {
        skipString();
        continue;
      }
      if (s[i] == '{' || s[i] == '[') ++depth;
      if ((s[i] == '}' || s[i] == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  if (c == 't' || c == 'n') return i + 4;
  if (c == 'f') return i + 5;
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  auto digits = [&] {
    while (isDigit(s, i)) ++i;
  };
  if (s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < s.size() && s[i] == '.' && isDigit(s, i + 1)) {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (isDigit(s, j)) {
      i = j;
      digits();
    }
  }
  return i;
}

}  // namespace

Result<void> readJsonRecord(std::string_view body, std::string_view typeName, const std::vector<JsonField>& fields,
                            JsonInput input) {
  const bool whole = input == JsonInput::WholeText;
  const std::string_view cutOff = whole ? "unexpected end of JSON input" : "unexpected EOF";
  if (std::ranges::all_of(body, isSpace)) return fail(whole ? std::string(cutOff) : "EOF");
  // The parser would skip a byte order mark; Go does not.
  if (body.starts_with("\xEF\xBB\xBF")) return fail(invalidCharacter('\xEF', "looking for beginning of value"));

  RecordHandler handler(typeName, fields);
  // Not strict: like a stream decoder, stop after the first value.
  bool ok = json::sax_parse(body, &handler, json::input_format_t::json, /*strict=*/false);
  if (handler.checkError()) return fail(*handler.checkError());
  if (handler.tooDeep()) return fail("exceeded max depth");
  if (!ok) return fail(syntaxError(body, handler, cutOff));
  if (whole) {
    // Like a whole-text decoder, judge what follows before any type error.
    size_t end = firstValueEnd(body);
    while (end < body.size() && isSpace(body[end])) ++end;
    if (end < body.size()) return fail(invalidCharacter(body[end], kAfterValue));
  }
  if (handler.typeError()) return fail(*handler.typeError());
  return {};
}

}  // namespace kelvo
