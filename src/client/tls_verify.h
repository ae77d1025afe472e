#pragma once
// Certificate verification for every TLS connection the program makes (the
// service calls, the sign-in endpoints and the remote shell's WebSocket), in
// one place so that all of them trust exactly the same authorities and check
// the peer's name the same way. There is deliberately no way to turn
// verification off: a private authority is trusted by naming it in
// SSL_CERT_FILE or SSL_CERT_DIR.

#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

#include "core/error.h"

namespace kelvo::client {

// A client context: TLS 1.2 or later, and peers must present a chain to a
// trusted authority: those in `caFile` (the system's certificate file when
// empty) and in `caPath` (the system's certificate folder when empty). A
// file or folder that cannot be read trusts nothing, which shows as an
// unverifiable peer at the handshake.
void ConfigureClientTls(boost::asio::ssl::context& ctx, const std::string& caFile, const std::string& caPath);

// The same, from SSL_CERT_FILE and SSL_CERT_DIR.
void ConfigureClientTlsFromEnv(boost::asio::ssl::context& ctx);

// Before the handshake: the certificate must be valid for `host`, a DNS name
// or an IP address; a DNS name is also sent as the server name (SNI), an IP
// address never is.
Result<void> ExpectPeerName(SSL* ssl, const std::string& host);

// The error of a failed handshake, "tls: " and the reason, with the
// certificate check's own reason when that check failed.
Error TlsHandshakeError(SSL* ssl, const boost::system::error_code& ec);

}  // namespace kelvo::client
