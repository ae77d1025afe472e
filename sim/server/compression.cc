/*
 * Decides from an Accept-Encoding value whether gzip may be used, and compresses a response body
 * in one pass with zlib. The header is cut into codings at commas and each coding's parameters at
 * semicolons, as views into the caller's text. The decision is handed to compressAnswer as a flag,
 * so it can be taken while the request is at hand and applied later.
 */
#include "sim/server/compression.h"

#include <stdexcept>

#include <zlib.h>

#include "core/strings_fold.h"

namespace kelvo::sim {
namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of one coding ("gzip;q=0.5"): 1 when none is given.
bool weightIsZero(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view p = trimBlanks(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    // Parameters other than q are skipped; the first q found decides.
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    std::string_view v = trimBlanks(p.substr(2));
    // "0", "0.", "0.0", "0.00", "0.000": any other value is above zero.
    if (v.empty() || v[0] != '0') return false;
    v.remove_prefix(1);
    if (v.empty()) return true;
    if (v[0] != '.') return false;
    // `v` starts at the dot here, so the search begins after it: ".000" and "." hold nothing but
    // zeros and refuse the coding, while ".001" does not.
    return v.find_first_not_of('0', 1) == std::string_view::npos;
  }
  return false;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
  bool gzip = false, star = false, gzipNamed = false;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view{} : acceptEncoding.substr(comma + 1);
    const std::size_t semi = item.find(';');
    const std::string_view coding = trimBlanks(item.substr(0, semi));
    const bool refused = semi != std::string_view::npos && weightIsZero(item.substr(semi + 1));
    if (asciiEqualFold(coding, "gzip") || asciiEqualFold(coding, "x-gzip")) {
      gzipNamed = true;
      // One accepted spelling is enough, so "gzip;q=0, x-gzip" still accepts.
      gzip = gzip || !refused;
    } else if (coding == "*") {
      star = !refused;
    }
  }
  // A named gzip outranks the wildcard: "gzip;q=0, *" is refused, "br, *" is accepted, and an
  // empty header is refused.
  return gzip || (!gzipNamed && star);
}

std::string gzipCompress(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot start the compressor");
  // deflateBound needs the initialised stream. Its worst-case size leaves room for a single
  // Z_FINISH call to complete the output.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Freed before the result is checked, so the throw below does not leak the stream's state.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: cannot compress");
  return out;
}

// Replaces the body in place, so it must run once per answer and after anything that reads the
// plain body. A body of 1023 bytes is left alone; one of 1024 is compressed.
void compressAnswer(bool gzipAccepted, HttpResponse& r) {
  if (!gzipAccepted || r.body.size() < kCompressMinBytes) return;
  r.body = gzipCompress(r.body);
  r.set("Content-Encoding", "gzip");
  r.set("Vary", "Accept-Encoding");
}

}  // namespace kelvo::sim
