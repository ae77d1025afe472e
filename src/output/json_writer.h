#pragma once
// A token-level JSON writer with the layout of the canonical proto3 JSON
// printer in its multi-line form: every member or element on its own line,
// indented two spaces per level, an empty object or array kept as "{}" or
// "[]", one space after a name's colon, and no final newline. Its string and
// number forms are the mapping's too, so the encoder built on it prints what
// other clients of the service print.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::output {

// Text held in blocks of a fixed size, so that growing it never copies what
// is already written and a large answer is held once, not once per doubling.
class TextChunks {
 public:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  void push_back(char c) {
    if (cur_.size() == cur_.capacity()) nextChunk(1);
    cur_.push_back(c);
  }
  void append(std::string_view s) {
    if (cur_.capacity() - cur_.size() < s.size()) nextChunk(s.size());
    cur_.append(s);
  }
  void append(std::size_t n, char c) {
    if (cur_.capacity() - cur_.size() < n) nextChunk(n);
    cur_.append(n, c);
  }

  std::size_t size() const;
  // The blocks in order, each a piece of the text.
  std::vector<std::string_view> pieces() const;
  std::string str() const;

 private:
  void nextChunk(std::size_t need);

  std::vector<std::string> full_;
  std::string cur_;
};

class JsonWriter {
 public:
  void startObject();
  void endObject();
  void startArray();
  void endArray();
  // Writes a member name and its colon. False when `name` is not valid UTF-8.
  [[nodiscard]] bool writeName(std::string_view name);
  // False when `s` is not valid UTF-8 (the text is then incomplete).
  [[nodiscard]] bool writeString(std::string_view s);
  void writeNull();
  void writeBool(bool b);
  void writeInt(std::int64_t n);
  void writeUint(std::uint64_t n);
  // 64-bit integers, which the mapping writes as quoted decimal strings.
  void writeQuotedInt(std::int64_t n);
  void writeQuotedUint(std::uint64_t n);
  void writeDouble(double v);
  void writeFloat(float v);

  const TextChunks& text() const { return out_; }
  TextChunks take() && { return std::move(out_); }

 private:
  enum Token : unsigned {
    kNone = 0,
    kNull = 1u << 0,
    kBool = 1u << 1,
    kNumber = 1u << 2,
    kString = 1u << 3,
    kName = 1u << 4,
    kStartObject = 1u << 5,
    kEndObject = 1u << 6,
    kStartArray = 1u << 7,
    kEndArray = 1u << 8,
  };
  void prepareNext(Token next);
  void newline();

  TextChunks out_;
  std::size_t depth_ = 0;
  unsigned last_ = kNone;
};

// A JSON string literal of `s` with the mapping's escapes: '"', '\\' and
// U+0000-U+001F only (\b \f \n \r \t, else \u00xx), appended to `out`.
// False on invalid UTF-8, leaving `out` incomplete.
[[nodiscard]] bool appendJSONString(std::string& out, std::string_view s);
[[nodiscard]] bool appendJSONString(TextChunks& out, std::string_view s);

// A double as the mapping prints it: shortest round-trip digits, exponent
// form below 1e-6 and from 1e21 ("1e-7", "1e+21"), and the quoted words
// "NaN", "Infinity", "-Infinity".
std::string formatJSONDouble(double v);
// The same for a float field, with float precision.
std::string formatJSONFloat(float v);

// Standard Base64 with padding, the JSON form of bytes.
std::string base64Encode(std::string_view data);

}  // namespace kelvo::output
