/*
 * Sets up peer verification in two stages and words its failures. ConfigureClientTls prepares the
 * context with its authorities and protocol floor; ExpectPeerName then ties one SSL object to the
 * expected host and must run before the handshake. Both a failed setup there and a failed
 * handshake are reported through TlsHandshakeError.
 */
#include "client/tls_verify.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/env.h"

namespace kelvo::client {

namespace ssl = boost::asio::ssl;

void ConfigureClientTls(ssl::context& ctx, const std::string& caFile, const std::string& caPath) {
  ctx.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                  ssl::context::no_tlsv1_1);
  boost::system::error_code ignored;
  // File and folder fall back separately: with only caFile given, the default folder is still
  // added.
  ctx.load_verify_file(caFile.empty() ? X509_get_default_cert_file() : caFile, ignored);
  ctx.add_verify_path(caPath.empty() ? X509_get_default_cert_dir() : caPath, ignored);
  ctx.set_verify_mode(ssl::verify_peer);
  ::ERR_clear_error();  // a missing store is not this thread's next error
}

void ConfigureClientTlsFromEnv(ssl::context& ctx) {
  ConfigureClientTls(ctx, getEnv("SSL_CERT_FILE"), getEnv("SSL_CERT_DIR"));
}

Result<void> ExpectPeerName(SSL* ssl, const std::string& host) {
  boost::system::error_code notIp;
  (void)boost::asio::ip::make_address(host, notIp);
  // Text that does not parse as an address is treated as a DNS name, and both calls must succeed:
  // one sends the name, the other has the certificate checked against it.
  bool ok = notIp ? SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1
                  : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  if (!ok) {
    auto ec = boost::system::error_code(static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category());
    return fail(TlsHandshakeError(ssl, ec));
  }
  return {};
}

Error TlsHandshakeError(SSL* ssl, const boost::system::error_code& ec) {
  std::string text = goSystemMessage(ec.message());
  long verify = SSL_get_verify_result(ssl);
  // The verify reason is added only to errors from the TLS library, so a plain socket error keeps
  // its own text.
  if (ec.category() == boost::asio::error::get_ssl_category() && verify != X509_V_OK)
    text += fmt::format(": {}", X509_verify_cert_error_string(verify));
  return Error::format("tls: {}", text).withKind(ErrorKind::Tls);
}

}  // namespace kelvo::client
