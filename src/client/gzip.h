#pragma once
// Decoding gzip-compressed answer bodies (Content-Encoding: gzip), with the
// decoded size bounded and Go's error texts.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::client {

// Decodes a gzip body: one member or several in a row. Sets `tooLarge` (and
// returns what it decoded so far) as soon as the result would pass
// `maxBody`. Fails with "gzip: invalid header", "flate: corrupt input", or
// "unexpected EOF" (ErrorKind::EndOfStream) for a body cut short.
Result<std::string> gunzip(std::string_view in, std::size_t maxBody, bool& tooLarge);

}  // namespace kelvo::client
