#include "client/gzip.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <libdeflate.h>
#include <zlib.h>

#include "core/heap_reserve.h"

namespace kelvo::client {
namespace {

// What the body's last member says its decoded size is (the trailer's
// ISIZE, modulo 4 GiB): a hint for the room to reserve, never trusted beyond
// the limit.
std::size_t sizeHint(std::string_view in, std::size_t maxBody) {
  if (in.size() < 18) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
  const std::uint32_t isize = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                              std::uint32_t{p[3]} << 24;
  return std::min<std::size_t>(isize, maxBody);
}

// The common answer, decoded in one call: one member whose trailer states
// its size truly, within the limit, decoded straight into room of that size
// by libdeflate (twice zlib's speed here, checksums included). Anything else
// gives nullopt and is decoded again by the streaming path, whose verdicts
// and errors are the reference: a corrupt or cut-off body, a stated size
// that does not hold, more than the limit, several members, or a header
// checksum (which libdeflate skips and zlib checks).
std::optional<std::string> inflateWhole(std::string_view in, std::size_t maxBody) {
  constexpr unsigned char kHeaderChecksum = 0x02;
  // No hint (a body too short for a trailer among them), no fast path.
  const std::size_t hint = sizeHint(in, maxBody);
  if (hint == 0 || (static_cast<unsigned char>(in[3]) & kHeaderChecksum) != 0) return std::nullopt;
  std::string out;
  resizeInHugePages(out, hint);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return std::nullopt;
  std::size_t read = 0;
  std::size_t written = 0;
  const libdeflate_result r =
      libdeflate_gzip_decompress_ex(d, in.data(), in.size(), out.data(), out.size(), &read, &written);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || read != in.size()) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

Result<std::string> gunzip(std::string_view in, std::size_t maxBody, bool& tooLarge) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b)
    return fail("gzip: invalid header");
  if (std::optional<std::string> whole = inflateWhole(in, maxBody)) return std::move(*whole);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start decoder");
  // Decoded straight into the result, grown ahead by the trailer's hint
  // and a byte (so that a body of exactly the hinted size ends without
  // growing): a single-member body then fills it once, with no copy on
  // growing. The room is not zeroed first: inflate writes every byte kept,
  // and zeroing megabytes only to overwrite them was a seventh of the CPU
  // of a large listing. Large room comes in 2 MiB pages: faulting in 7 MB
  // a 4 KiB page at a time cost three times the inflating on the virtual
  // machines the client runs on.
  std::string out;
  auto grow = [&out](std::size_t n) { resizeInHugePages(out, n); };
  grow(std::max<std::size_t>(std::min(sizeHint(in, maxBody) + 1, maxBody), 16384));
  std::size_t used = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  for (;;) {
    if (used == out.size() && used < maxBody) grow(std::min(maxBody, std::max<std::size_t>(2 * used, 16384)));
    unsigned char probe = 0;
    const bool full = used == out.size();  // at the limit: any further byte passes it
    z.next_out = full ? &probe : reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = full ? 1 : static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::size_t{1} << 30));
    const uInt room = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = room - z.avail_out;
    if (full && produced > 0) {
      tooLarge = true;
      break;
    }
    used += produced;
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);  // another member follows
      continue;
    }
    if (rc != Z_OK) break;
    if (z.avail_in == 0 && produced == 0) {
      rc = Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&z);
  out.resize(used);
  if (tooLarge || rc == Z_STREAM_END) return out;
  if (rc == Z_BUF_ERROR) return fail(Error::make("unexpected EOF").withKind(ErrorKind::EndOfStream));
  return fail("flate: corrupt input");
}

}  // namespace kelvo::client
