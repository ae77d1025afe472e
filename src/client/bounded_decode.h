#pragma once
// Decoding a service answer with its memory bounded. The body cap (64 MiB)
// bounds the bytes that arrive, not what they decode to: an entry of a
// repeated message field takes two bytes on the wire and a whole C++ object
// in memory, so a 50 MB body of empty entries would ask for gigabytes. Before
// parsing, the wire data is walked once against the message's schema and the
// memory its parse would take is estimated from above; an answer over the
// limit is refused without being parsed.

#include <cstddef>
#include <string_view>

#include <google/protobuf/message.h>

#include "core/error.h"

namespace kelvo::client {

// What a decoded answer may take in memory: 8 times the 64 MiB body cap,
// 512 MiB.
inline constexpr std::size_t kDecodedSizeMultiple = 8;
inline constexpr std::size_t kMaxDecodedBytes = kDecodedSizeMultiple * (std::size_t{64} << 20);

// An upper estimate of the memory `body` takes once parsed into a message
// of `msg`'s type, counting every message, string, repeated element and
// unknown field it creates; nullopt as soon as it passes `limit`. Data that
// does not even walk as wire format is left for the parser to refuse.
std::optional<std::size_t> decodedSize(const google::protobuf::Message& msg, std::string_view body,
                                       std::size_t limit);

// Parses `body` into `msg` when decodedSize stays within `limit`. Fails with
// resource_exhausted when it does not, and with internal when the body is
// not a valid encoding of the message.
Result<void> decodeBounded(std::string_view body, google::protobuf::Message& msg,
                           std::size_t limit = kMaxDecodedBytes);

// For an answer that is a list of records (output::listField): checks that
// `body` decodes into a message of `type` as decodeBounded would decode it,
// with the same bound and the same errors, but one record at a time, so
// that the list is never held decoded as a whole. The body can then be
// printed record by record with nothing left to fail.
Result<void> checkListBounded(std::string_view body, const google::protobuf::Descriptor* type,
                              std::size_t limit = kMaxDecodedBytes);

}  // namespace kelvo::client
