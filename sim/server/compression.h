#pragma once
// Compressed answers of unary calls: a client that lists gzip in
// Accept-Encoding gets the answer body gzip-compressed, with
// Content-Encoding: gzip, as Connect servers answer. Small bodies go as they
// are: compressing them costs more than it saves.

#include <cstddef>
#include <string>
#include <string_view>

#include "sim/server/http.h"

namespace kelvo::sim {

// Bodies below this size are never compressed.
inline constexpr std::size_t kCompressMinBytes = 1024;

// Whether an Accept-Encoding value accepts gzip: "gzip" or "*" among its
// codings, with no q=0 weight that refuses it.
bool acceptsGzip(std::string_view acceptEncoding);

// The gzip member that holds `data`.
std::string gzipCompress(std::string_view data);

// Compresses `r`'s body when the client accepts gzip (acceptsGzip of its
// Accept-Encoding) and the body is large enough, and says so in
// Content-Encoding (and Vary, for caches).
void compressAnswer(bool gzipAccepted, HttpResponse& r);

}  // namespace kelvo::sim
