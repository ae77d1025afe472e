#pragma once
// A token-level JSON writer with the layout of the canonical proto3 JSON
// printer in its multi-line form: every member or element on its own line,
// indented two spaces per level, an empty object or array kept as "{}" or
// "[]", one space after a name's colon, and no final newline. Its string and
// number forms are the mapping's too, so the encoder built on it prints what
// other clients of the service print.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::output {

// Text held in blocks of a fixed size, so that growing it never copies what
// is already written and a large answer is held once, not once per doubling.
// The appends are inline and write through a cursor into the current block:
// the printers call them for every token.
class TextChunks {
 public:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  TextChunks() = default;
  TextChunks(TextChunks&& o) noexcept { *this = std::move(o); }
  TextChunks& operator=(TextChunks&& o) noexcept {
    blocks_ = std::move(o.blocks_);
    pos_ = std::exchange(o.pos_, nullptr);
    end_ = std::exchange(o.end_, nullptr);
    o.blocks_.clear();
    return *this;
  }

  [[gnu::always_inline]] void push_back(char c) {
    if (pos_ == end_) nextChunk(1);
    *pos_++ = c;
  }
  [[gnu::always_inline]] void append(std::string_view s) {
    if (static_cast<std::size_t>(end_ - pos_) < s.size()) nextChunk(s.size());
    pos_ = std::copy(s.begin(), s.end(), pos_);
  }
  // A line break and `n` spaces, as JSON is indented: the spaces go in
  // 16-byte stores that may run past them into room asked for first (text
  // past the end is never read), where filling them took a call per line.
  [[gnu::always_inline]] void lineBreak(std::size_t n) {
    constexpr std::size_t kStore = 16;
    if (static_cast<std::size_t>(end_ - pos_) < n + 1 + kStore) nextChunk(n + 1 + kStore);
    *pos_++ = '\n';
    static constexpr char kSpaces[kStore] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (std::size_t k = 0; k < n; k += kStore) std::memcpy(pos_ + k, kSpaces, kStore);
    pos_ += n;
  }

  std::size_t size() const;
  // Drops the text (once it has been written out).
  void clear() {
    blocks_.clear();
    pos_ = end_ = nullptr;
  }
  // The blocks in order, each a piece of the text.
  std::vector<std::string_view> pieces() const;
  std::string str() const;

  // A place in the text, to go back to: what was written after it is
  // dropped (a record printed from its wire form that must be printed
  // another way after all).
  struct Mark {
    std::size_t blocks = 0;
    std::size_t used = 0;  // in the last of those blocks
  };
  Mark mark() const {
    return blocks_.empty() ? Mark{} : Mark{blocks_.size(), static_cast<std::size_t>(pos_ - blocks_.back().data.get())};
  }
  void rewind(Mark m);

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;  // of a full block; the last one ends at pos_
    std::size_t capacity = 0;
  };
  void nextChunk(std::size_t need);
  std::size_t blockSize(std::size_t i) const {
    return i + 1 == blocks_.size() ? static_cast<std::size_t>(pos_ - blocks_[i].data.get()) : blocks_[i].size;
  }

  std::vector<Block> blocks_;
  char* pos_ = nullptr;  // where the next byte goes in the last block
  char* end_ = nullptr;  // the last block's end
};

class JsonWriter {
 public:
  void startObject();
  void endObject();
  void startArray();
  void endArray();
  // Writes a member name and its colon. False when `name` is not valid UTF-8.
  [[nodiscard]] bool writeName(std::string_view name);
  // Writes a member name given as its finished string literal and colon
  // (nameLiteral), so that a name printed for many records is escaped once.
  [[gnu::always_inline]] void writeNameLiteral(std::string_view literalAndColon) {
    prepareNext(kName);
    out_.append(literalAndColon);
  }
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

  // A place in the text and the layout, to go back to (TextChunks::Mark).
  struct Mark {
    TextChunks::Mark text;
    std::size_t depth;
    unsigned last;
  };
  Mark mark() const { return {out_.mark(), depth_, last_}; }
  void rewind(const Mark& m) {
    out_.rewind(m.text);
    depth_ = m.depth;
    last_ = m.last;
  }

  const TextChunks& text() const { return out_; }
  // Drops the text written so far, keeping the layout's place: a long
  // output is written out in parts as it is made.
  void clearText() { out_.clear(); }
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
  [[gnu::always_inline]] void prepareNext(Token next) {
    constexpr unsigned kValueEnd = kNull | kBool | kNumber | kString | kEndObject | kEndArray;
    constexpr unsigned kValueStart = kName | kNull | kBool | kNumber | kString | kStartObject | kStartArray;
    constexpr unsigned kClose = kEndObject | kEndArray;
    if (last_ & (kStartObject | kStartArray)) {
      if (!(next & kClose)) {  // an empty container stays on one line
        ++depth_;
        newline();
      }
    } else if (last_ & kValueEnd) {
      if (next & kValueStart) {
        out_.push_back(',');
      } else if (next & kClose) {
        --depth_;
      }
      newline();
    } else if (last_ & kName) {
      out_.push_back(' ');
    }
    last_ = next;
  }
  [[gnu::always_inline]] void newline() { out_.lineBreak(depth_ * 2); }  // two spaces per level

  TextChunks out_;
  std::size_t depth_ = 0;
  unsigned last_ = kNone;
};

// A JSON string literal of `s` with the mapping's escapes: '"', '\\' and
// U+0000-U+001F only (\b \f \n \r \t, else \u00xx), appended to `out`.
// False on invalid UTF-8, leaving `out` incomplete.
[[nodiscard]] bool appendJSONString(std::string& out, std::string_view s);
[[nodiscard]] bool appendJSONString(TextChunks& out, std::string_view s);

// `name` as a member name: its string literal and the colon, which
// writeNameLiteral takes; text writeName would print for the same name,
// invalid UTF-8 included.
std::string nameLiteral(std::string_view name);

// A double as the mapping prints it: shortest round-trip digits, exponent
// form below 1e-6 and from 1e21 ("1e-7", "1e+21"), and the quoted words
// "NaN", "Infinity", "-Infinity".
std::string formatJSONDouble(double v);
// The same for a float field, with float precision.
std::string formatJSONFloat(float v);

}  // namespace kelvo::output
