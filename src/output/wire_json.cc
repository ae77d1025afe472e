#include "output/wire_json.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base64.h"
#include "output/wire_reader.h"

namespace kelvo::output {

namespace pb = google::protobuf;
using pb::FieldDescriptor;

namespace {

// Deeper records are left to reflection (the decoder's own limit is 100).
constexpr std::size_t kMaxDepth = 64;
// Field numbers below this are found by index; the rest by hash.
constexpr std::uint32_t kDenseNumbers = 256;

enum WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

enum class Kind : std::uint8_t {
  kInt32,
  kSInt32,
  kSFixed32,
  kUInt32,
  kFixed32,
  kInt64,
  kSInt64,
  kSFixed64,
  kUInt64,
  kFixed64,
  kBool,
  kFloat,
  kDouble,
  kEnum,
  kString,
  kBytes,
  kMessage,
};

// One value as it came: a number (varint or fixed bits) or a slice of the
// wire (text, bytes, a message, packed numbers). Values of one field are
// chained in the order they came.
struct Value {
  std::uint64_t number = 0;
  const char* data = nullptr;
  std::uint32_t size = 0;
  bool packed = false;
  std::int32_t next = -1;
  std::int32_t field = -1;  // its index among its type's fields, once kept

  std::string_view bytes() const { return {data, size}; }
};

using wire::readVarint;

std::uint64_t littleEndian(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// Reads the value of wire type `wire` at p; nullptr when it is malformed,
// a group, or of a wire type that does not exist.
const char* readValue(const char* p, const char* end, unsigned wire, Value& v) {
  switch (wire) {
    case kVarint: return readVarint(p, end, v.number);
    case kFixed64:
      if (end - p < 8) return nullptr;
      v.number = littleEndian(p, 8);
      return p + 8;
    case kFixed32:
      if (end - p < 4) return nullptr;
      v.number = littleEndian(p, 4);
      return p + 4;
    case kLength: {
      std::uint64_t n = 0;
      p = readVarint(p, end, n);
      if (p == nullptr || n > static_cast<std::uint64_t>(end - p)) return nullptr;
      v.data = p;
      v.size = static_cast<std::uint32_t>(n);
      return p + n;
    }
    default: return nullptr;
  }
}

// A tag: the field number and wire type; nullptr when malformed or the
// number is 0, which the decoder refuses.
const char* readTag(const char* p, const char* end, std::uint32_t& number, unsigned& wire) {
  std::uint64_t tag = 0;
  const char* q = readVarint(p, end, tag);
  if (q == nullptr || q - p > 5 || tag > 0xffffffffu || (tag >> 3) == 0) return nullptr;
  number = static_cast<std::uint32_t>(tag >> 3);
  wire = static_cast<unsigned>(tag & 7);
  return q;
}

// One field: its tag, then its value; nullptr when either is malformed.
const char* readField(const char* p, const char* end, std::uint32_t& number, unsigned& wire, Value& v) {
  p = readTag(p, end, number, wire);
  return p == nullptr ? nullptr : readValue(p, end, wire, v);
}

std::int32_t zigzag32(std::uint32_t n) { return static_cast<std::int32_t>((n >> 1) ^ (~(n & 1) + 1)); }
std::int64_t zigzag64(std::uint64_t n) { return static_cast<std::int64_t>((n >> 1) ^ (~(n & 1) + 1)); }

}  // namespace

struct WireJSON::Field {
  const FieldDescriptor* fd = nullptr;
  std::string name;  // the member name's literal and colon
  Kind kind = Kind::kInt32;
  std::uint8_t wire = kVarint;  // of one element
  bool repeated = false;
  bool packable = false;  // numbers, which may come packed
  bool presence = false;  // printed when set, even to zero
  int oneof = -1;         // among the type's oneofs
  const Type* message = nullptr;
  // A map's key and value, as fields of its entry.
  std::unique_ptr<Field> key, value;
};

struct WireJSON::Type {
  std::vector<Field> fields;  // in declaration order
  std::vector<std::int32_t> byNumber;
  std::unordered_map<std::uint32_t, std::int32_t> sparse;
  int oneofs = 0;

  int index(std::uint32_t number) const {
    if (number < byNumber.size()) return byNumber[number];
    const auto it = sparse.find(number);
    return it == sparse.end() ? -1 : it->second;
  }
};

namespace {

struct Entry {
  std::uint64_t order = 0;  // a number key, in an order that compares unsigned
  std::string_view text;    // a text key
  Value value;
  bool hasValue = false;
};

}  // namespace

struct WireJSON::Frame {
  std::vector<Value> values;
  std::vector<std::int32_t> first, last;  // per field, into values
  std::vector<std::int32_t> oneofSet;     // per oneof, the field that came
  std::vector<Entry> entries;
};

namespace {

bool isNumber(Kind k) { return k != Kind::kString && k != Kind::kBytes && k != Kind::kMessage; }

bool signedKey(Kind k) {
  return k == Kind::kInt32 || k == Kind::kSInt32 || k == Kind::kSFixed32 || k == Kind::kInt64 ||
         k == Kind::kSInt64 || k == Kind::kSFixed64;
}

// The number as the decoder stores it, widened: 32-bit fields keep the low
// 32 bits of what came.
std::int64_t signedValue(Kind k, std::uint64_t n) {
  switch (k) {
    case Kind::kInt32:
    case Kind::kSFixed32:
    case Kind::kEnum: return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    case Kind::kSInt32: return zigzag32(static_cast<std::uint32_t>(n));
    case Kind::kSInt64: return zigzag64(n);
    default: return static_cast<std::int64_t>(n);
  }
}

std::uint64_t unsignedValue(Kind k, std::uint64_t n) {
  if (k == Kind::kUInt32 || k == Kind::kFixed32) return static_cast<std::uint32_t>(n);
  if (k == Kind::kBool) return n != 0;
  return n;
}

// Whether a field without presence holds its default, and is left out.
bool isDefault(Kind k, const Value& v) {
  switch (k) {
    case Kind::kString:
    case Kind::kBytes: return v.size == 0;
    case Kind::kInt64:
    case Kind::kSInt64:
    case Kind::kSFixed64:
    case Kind::kUInt64:
    case Kind::kFixed64:
    case Kind::kBool:
    case Kind::kDouble: return v.number == 0;  // -0.0 is set: its bits are not zero
    default: return static_cast<std::uint32_t>(v.number) == 0;
  }
}

std::string keyText(Kind k, const Entry& e) {
  if (k == Kind::kString) return std::string(e.text);
  if (k == Kind::kBool) return e.order ? "true" : "false";
  if (signedKey(k)) return std::to_string(static_cast<std::int64_t>(e.order ^ (std::uint64_t{1} << 63)));
  return std::to_string(e.order);
}

}  // namespace

WireJSON::~WireJSON() = default;

std::unique_ptr<WireJSON> WireJSON::forType(const pb::Descriptor* type) {
  std::unique_ptr<WireJSON> p(new WireJSON());
  p->root_ = p->plan(type);
  if (!p->usable_) return nullptr;
  return p;
}

const WireJSON::Type* WireJSON::plan(const pb::Descriptor* d) {
  auto [it, added] = types_.try_emplace(d);
  if (!added) return it->second.get();
  it->second = std::make_unique<Type>();
  Type& t = *it->second;
  if (d->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3 || d->full_name().starts_with("google.protobuf.")) {
    usable_ = false;
    return &t;
  }
  t.oneofs = d->oneof_decl_count();
  auto makeField = [&](const FieldDescriptor* fd) {
    Field f;
    f.fd = fd;
    f.repeated = fd->is_repeated();
    f.presence = fd->has_presence();
    switch (fd->type()) {
      case FieldDescriptor::TYPE_INT32: f.kind = Kind::kInt32; break;
      case FieldDescriptor::TYPE_SINT32: f.kind = Kind::kSInt32; break;
      case FieldDescriptor::TYPE_SFIXED32: f.kind = Kind::kSFixed32, f.wire = kFixed32; break;
      case FieldDescriptor::TYPE_UINT32: f.kind = Kind::kUInt32; break;
      case FieldDescriptor::TYPE_FIXED32: f.kind = Kind::kFixed32, f.wire = kFixed32; break;
      case FieldDescriptor::TYPE_INT64: f.kind = Kind::kInt64; break;
      case FieldDescriptor::TYPE_SINT64: f.kind = Kind::kSInt64; break;
      case FieldDescriptor::TYPE_SFIXED64: f.kind = Kind::kSFixed64, f.wire = kFixed64; break;
      case FieldDescriptor::TYPE_UINT64: f.kind = Kind::kUInt64; break;
      case FieldDescriptor::TYPE_FIXED64: f.kind = Kind::kFixed64, f.wire = kFixed64; break;
      case FieldDescriptor::TYPE_BOOL: f.kind = Kind::kBool; break;
      case FieldDescriptor::TYPE_FLOAT: f.kind = Kind::kFloat, f.wire = kFixed32; break;
      case FieldDescriptor::TYPE_DOUBLE: f.kind = Kind::kDouble, f.wire = kFixed64; break;
      case FieldDescriptor::TYPE_ENUM: f.kind = Kind::kEnum; break;
      case FieldDescriptor::TYPE_STRING: f.kind = Kind::kString, f.wire = kLength; break;
      case FieldDescriptor::TYPE_BYTES: f.kind = Kind::kBytes, f.wire = kLength; break;
      case FieldDescriptor::TYPE_MESSAGE:
        f.kind = Kind::kMessage, f.wire = kLength;
        if (!fd->is_map()) f.message = plan(fd->message_type());
        break;
      default: usable_ = false;  // groups
    }
    f.packable = f.repeated && isNumber(f.kind);
    return f;
  };
  t.fields.reserve(static_cast<std::size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    Field f = makeField(fd);
    f.name = nameLiteral(fd->json_name());
    if (const pb::OneofDescriptor* o = fd->containing_oneof()) f.oneof = o->index();
    if (fd->is_map()) {
      f.key = std::make_unique<Field>(makeField(fd->message_type()->map_key()));
      f.value = std::make_unique<Field>(makeField(fd->message_type()->map_value()));
    }
    const auto number = static_cast<std::uint32_t>(fd->number());
    if (number < kDenseNumbers) {
      if (t.byNumber.size() <= number) t.byNumber.resize(number + 1, -1);
      t.byNumber[number] = i;
    } else {
      t.sparse[number] = i;
    }
    t.fields.push_back(std::move(f));
  }
  return &t;
}

WireJSON::Frame& WireJSON::frame(std::size_t depth) {
  while (frames_.size() <= depth) frames_.push_back(std::make_unique<Frame>());
  return *frames_[depth];
}

bool WireJSON::print(JsonWriter& w, std::string_view wire) { return message(w, *root_, wire, 0); }

namespace {

// One number or text element, as the reflective encoder writes it.
bool scalar(JsonWriter& w, const pb::FieldDescriptor* fd, Kind k, const Value& v) {
  switch (k) {
    case Kind::kInt32:
    case Kind::kSInt32:
    case Kind::kSFixed32: w.writeInt(signedValue(k, v.number)); break;
    case Kind::kUInt32:
    case Kind::kFixed32: w.writeUint(unsignedValue(k, v.number)); break;
    // 64-bit integers are strings: JSON numbers lose precision past 2^53.
    case Kind::kInt64:
    case Kind::kSInt64:
    case Kind::kSFixed64: w.writeQuotedInt(signedValue(k, v.number)); break;
    case Kind::kUInt64:
    case Kind::kFixed64: w.writeQuotedUint(v.number); break;
    case Kind::kBool: w.writeBool(v.number != 0); break;
    case Kind::kFloat: w.writeFloat(std::bit_cast<float>(static_cast<std::uint32_t>(v.number))); break;
    case Kind::kDouble: w.writeDouble(std::bit_cast<double>(v.number)); break;
    case Kind::kEnum: {
      const int number = static_cast<int>(signedValue(k, v.number));
      if (const auto* ev = fd->enum_type()->FindValueByNumber(number)) {
        (void)w.writeString(ev->name());
      } else {
        w.writeInt(number);  // a value this build does not know
      }
      break;
    }
    case Kind::kString: return w.writeString(v.bytes());
    case Kind::kBytes: (void)w.writeString(base64StdEncode(v.bytes())); break;
    case Kind::kMessage: return false;  // the caller prints messages
  }
  return true;
}

}  // namespace

bool WireJSON::message(JsonWriter& w, const Type& t, std::string_view wire, std::size_t depth) {
  if (depth > kMaxDepth) return false;
  Frame& fr = frame(depth);
  const std::size_t n = t.fields.size();
  // The chains start empty. Only the fields the frame's last record held
  // are put back: a record holds few of its type's fields, and clearing
  // every one for each of thousands of records cost more than reading them.
  // (`last` is read only where `first` is set.)
  for (const Value& v : fr.values)
    if (v.field >= 0) fr.first[static_cast<std::size_t>(v.field)] = -1;
  fr.values.clear();
  if (fr.first.size() < n) {
    fr.first.resize(n, -1);
    fr.last.resize(n, -1);
  }
  fr.oneofSet.assign(static_cast<std::size_t>(t.oneofs), -1);

  // Every value, chained per field in the order it came. Each is read
  // straight into its slot (copying a value just written costs more than
  // reading it) and the slot is given back when the field is not printed.
  const char* p = wire.data();
  const char* const end = p + wire.size();
  while (p < end) {
    std::uint32_t number = 0;
    unsigned wireType = 0;
    const auto at = static_cast<std::int32_t>(fr.values.size());
    Value& v = fr.values.emplace_back();
    p = readField(p, end, number, wireType, v);
    if (p == nullptr) return false;
    const int i = t.index(number);
    const Field* f = i < 0 ? nullptr : &t.fields[static_cast<std::size_t>(i)];
    if (f != nullptr) v.packed = wireType == kLength && f->packable;
    // Unknown to this build (kept aside, not printed), another wire type (an
    // unknown field), or packed numbers with no numbers in it.
    if (f == nullptr || (wireType != f->wire && !v.packed) || (v.packed && v.size == 0)) {
      fr.values.pop_back();
      continue;
    }
    const auto fi = static_cast<std::size_t>(i);
    // A field sent twice, or two fields of one oneof: the decoder keeps the
    // last (merging messages) but checks the others too. Rare; left to it.
    if (fr.first[fi] >= 0 && !f->repeated) return false;
    if (f->oneof >= 0) {
      std::int32_t& set = fr.oneofSet[static_cast<std::size_t>(f->oneof)];
      if (set >= 0 && set != i) return false;
      set = i;
    }
    v.field = i;
    if (fr.first[fi] < 0) {
      fr.first[fi] = at;
    } else {
      fr.values[static_cast<std::size_t>(fr.last[fi])].next = at;
    }
    fr.last[fi] = at;
  }

  w.startObject();
  for (std::size_t i = 0; i < n; ++i) {
    const int first = fr.first[i];
    if (first < 0) continue;
    const Field& f = t.fields[i];
    if (f.key) {
      w.writeNameLiteral(f.name);
      if (!map(w, f, fr, first, depth)) return false;
      continue;
    }
    if (f.repeated) {
      w.writeNameLiteral(f.name);
      if (!list(w, f, fr, first, depth)) return false;
      continue;
    }
    const Value& v = fr.values[static_cast<std::size_t>(first)];
    if (f.kind == Kind::kMessage) {
      w.writeNameLiteral(f.name);
      if (!message(w, *f.message, v.bytes(), depth + 1)) return false;
      continue;
    }
    if (!f.presence && isDefault(f.kind, v)) continue;
    w.writeNameLiteral(f.name);
    if (!scalar(w, f.fd, f.kind, v)) return false;
  }
  w.endObject();
  return true;
}

bool WireJSON::list(JsonWriter& w, const Field& f, const Frame& fr, int first, std::size_t depth) {
  w.startArray();
  for (int k = first; k >= 0; k = fr.values[static_cast<std::size_t>(k)].next) {
    const Value& v = fr.values[static_cast<std::size_t>(k)];
    if (v.packed) {
      const char* p = v.data;
      const char* const end = p + v.size;
      while (p < end) {
        Value e;
        p = readValue(p, end, f.wire, e);
        if (p == nullptr) return false;
        (void)scalar(w, f.fd, f.kind, e);
      }
      continue;
    }
    if (f.kind == Kind::kMessage) {
      if (!message(w, *f.message, v.bytes(), depth + 1)) return false;
      continue;
    }
    if (!scalar(w, f.fd, f.kind, v)) return false;
  }
  w.endArray();
  return true;
}

bool WireJSON::map(JsonWriter& w, const Field& f, Frame& fr, int first, std::size_t depth) {
  const Field& key = *f.key;
  const Field& value = *f.value;
  std::vector<Entry>& entries = fr.entries;
  entries.clear();
  for (int k = first; k >= 0; k = fr.values[static_cast<std::size_t>(k)].next) {
    const Value& slice = fr.values[static_cast<std::size_t>(k)];
    // An entry is a message of a key (1) and a value (2); either may be
    // missing (its default), and neither may come twice here.
    Entry e;
    if (signedKey(key.kind)) e.order = std::uint64_t{1} << 63;  // a missing key is 0
    bool hasKey = false;
    const char* p = slice.data;
    const char* const end = p + slice.size;
    while (p < end) {
      std::uint32_t number = 0;
      unsigned wireType = 0;
      Value v;
      p = readField(p, end, number, wireType, v);
      if (p == nullptr) return false;
      if (number == 1 && wireType == key.wire) {
        if (hasKey) return false;  // sent twice in one entry
        hasKey = true;
        if (key.kind == Kind::kString) {
          e.text = v.bytes();
        } else if (signedKey(key.kind)) {
          e.order = static_cast<std::uint64_t>(signedValue(key.kind, v.number)) ^ (std::uint64_t{1} << 63);
        } else {
          e.order = unsignedValue(key.kind, v.number);
        }
      } else if (number == 2 && wireType == value.wire) {
        if (e.hasValue) return false;  // sent twice in one entry
        e.value = v;
        e.hasValue = true;
      }
    }
    entries.push_back(e);
  }
  // Keys in the mapping's order. Of a key sent twice the decoder keeps the
  // last entry, having checked both: left to it.
  auto less = [&](const Entry& a, const Entry& b) {
    return key.kind == Kind::kString ? a.text < b.text : a.order < b.order;
  };
  std::sort(entries.begin(), entries.end(), less);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i)
    if (!less(entries[i], entries[i + 1])) return false;
  w.startObject();
  for (const Entry& e : entries) {
    if (!(key.kind == Kind::kString ? w.writeName(e.text) : w.writeName(keyText(key.kind, e)))) return false;
    if (value.kind == Kind::kMessage) {
      if (!message(w, *value.message, e.hasValue ? e.value.bytes() : std::string_view(), depth + 1)) return false;
    } else if (!scalar(w, value.fd, value.kind, e.value)) {
      return false;
    }
  }
  w.endObject();
  return true;
}

}  // namespace kelvo::output
