#pragma once
// The wire format's primitives as protobuf's parser reads them, for the
// code that goes through an answer without the parser: the walk that
// bounds an answer before it is decoded, and the reader of a list's
// records. Each returns where the next one begins, or nullptr when the
// data is cut short at `end` or is something the parser refuses. Where the
// parser is stricter than protobuf's own coded stream (a tag or a length of
// more than five bytes, a length of 2 GiB or more), these follow the
// parser: the stream's leniency let a listing be printed that decoding it
// whole refuses.

#include <cstdint>
#include <limits>

namespace kelvo::output::wire {

// A varint of at most ten bytes, as a 64-bit value.
inline const char* readVarint(const char* p, const char* end, std::uint64_t& out) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (p == end) return nullptr;
    const auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) {
      out = v;
      return p;
    }
  }
  return nullptr;
}

// A tag: at most five bytes, its low 32 bits kept (a field number 0 is
// read as it is: skipField refuses it).
inline const char* readTag(const char* p, const char* end, std::uint32_t& tag) {
  std::uint64_t v = 0;
  const char* q = readVarint(p, end, v);
  if (q == nullptr || q - p > 5) return nullptr;
  tag = static_cast<std::uint32_t>(v);
  return q;
}

// The length of a length-delimited value: at most five bytes and under
// 2 GiB (less the parser's 16 bytes of slop).
inline const char* readSize(const char* p, const char* end, std::uint64_t& size) {
  const char* q = readVarint(p, end, size);
  if (q == nullptr || q - p > 5 || size > static_cast<std::uint64_t>(std::numeric_limits<int>::max() - 16))
    return nullptr;
  return q;
}

// Steps over the value of the field whose tag was just read, as the parser
// steps over an unknown field: a group up to its own end tag, within the
// parser's nesting limit. A field number 0, a group's end out of place and
// wire types 6 and 7 are refused.
const char* skipField(const char* p, const char* end, std::uint32_t tag);

}  // namespace kelvo::output::wire
