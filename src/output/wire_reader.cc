/*
 * Steps over one encoded value without decoding it. skipField enters skipValue at depth 0; groups
 * go on to skipGroup, which calls skipValue back for the fields inside. A nullptr at any level
 * ends the whole walk.
 */
#include "output/wire_reader.h"

namespace kelvo::output::wire {
namespace {

constexpr int kMaxGroupDepth = 100;  // the parser's recursion limit

enum : std::uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

const char* skipValue(const char* p, const char* end, std::uint32_t tag, int depth);

const char* skipGroup(const char* p, const char* end, std::uint32_t number, int depth) {
  if (depth > kMaxGroupDepth) return nullptr;
  for (;;) {
    std::uint32_t tag = 0;
    p = readTag(p, end, tag);
    if (p == nullptr) return nullptr;
    // The end tag must carry the number that opened the group: field 3 opens with tag 27 and
    // closes only with 28.
    if ((tag & 7) == kEndGroup) return (tag >> 3) == number ? p : nullptr;
    p = skipValue(p, end, tag, depth + 1);
    if (p == nullptr) return nullptr;
  }
}

const char* skipValue(const char* p, const char* end, std::uint32_t tag, int depth) {
  const std::uint32_t number = tag >> 3;
  if (number == 0) return nullptr;
  std::uint64_t v = 0;
  switch (tag & 7) {
    case kVarint: return readVarint(p, end, v);
    case kFixed64: return end - p < 8 ? nullptr : p + 8;
    case kFixed32: return end - p < 4 ? nullptr : p + 4;
    case kLength:
      p = readSize(p, end, v);
      // The length is compared with the bytes left before p moves, so no pointer past end is
      // formed.
      return p == nullptr || v > static_cast<std::uint64_t>(end - p) ? nullptr : p + v;
    case kStartGroup: return skipGroup(p, end, number, depth);
    default: return nullptr;
  }
}

}  // namespace

const char* skipField(const char* p, const char* end, std::uint32_t tag) { return skipValue(p, end, tag, 0); }

}  // namespace kelvo::output::wire
