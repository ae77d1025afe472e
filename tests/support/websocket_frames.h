#pragma once
// The server's side of a WebSocket, byte by byte, for tests that play a
// terminal endpoint with RawHttpServer: the handshake's answer and frames
// as a service would send them (unmasked), well-formed or not.

#include <cstdint>
#include <string>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "support/raw_http_server.h"

namespace kelvo::testing {

// The 101 answer to the upgrade request whose head is `head`.
inline std::string websocketAccept(const std::string& head) {
  const std::string joined = headerValue(head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  char out[64] = {};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         std::string(out) + "\r\n\r\n";
}

// A frame header: FIN and `opcode`, then the payload length in its shortest
// form (the payload itself follows separately).
inline std::string frameHead(unsigned char opcode, std::uint64_t length, bool fin = true) {
  std::string h(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (length < 126) return h + static_cast<char>(length);
  if (length <= 0xffff) return h + '\x7e' + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
  h += '\x7f';
  for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xff);
  return h;
}

// One whole text frame.
inline std::string textFrame(const std::string& payload) { return frameHead(0x1, payload.size()) + payload; }

// A close frame with status 1000, normal closure.
inline const std::string kNormalClose("\x88\x02\x03\xe8", 4);

}  // namespace kelvo::testing
