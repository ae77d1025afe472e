/*
 * Builds a small certificate authority with OpenSSL and writes its products as PEM files. The
 * constructor makes the CA key and certificate and keeps both in `Keys`; issue() signs server
 * certificates with that key, and hashedDir() copies the CA file the constructor wrote. A
 * certificate is made in a fixed order: newCert() fills the fields, addExt() adds extensions, then
 * X509_sign() runs last, because the signature covers everything before it. A failed step throws
 * through check().
 */
#include "support/tls_fixture.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key newKey() {
  Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(k != nullptr, "key generation");
  return k;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context lets
// "hash" and "keyid" be worked out from `cert` and `issuer`, so the public key must already be
// set. X509_add_ext() stores a copy, hence the free at the end.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, valid from an hour ago for a day;
// self-issued when `issuer` is null. Extensions are added by the caller
// before signing.
Cert newCert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  Cert c(X509_new());
  check(c != nullptr, "certificate allocation");
  // Versions count from 0, so 2 means X.509 v3, which extensions require.
  check(X509_set_version(c.get(), 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400) != nullptr, "notAfter");
  check(X509_set_pubkey(c.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(c.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  check(X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  return c;
}

// Writes the certificate when `cert` is set, otherwise the private key, unencrypted.
void writePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "opening a PEM file");
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose() is evaluated first so that the file is closed even after a failed write; its result
  // counts because buffered data may fail only when flushed.
  check(std::fclose(f) == 0 && ok, "writing a PEM file");
  if (key) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

struct TestCa::Keys {
  Key key;
  Cert cert;
};

TestCa::TestCa(fs::path dir) : dir_(std::move(dir)), keys_(std::make_unique<Keys>()) {
  fs::create_directories(dir_);
  keys_->key = newKey();
  keys_->cert = newCert(keys_->key.get(), "kelvo test CA", nullptr, 1);
  X509* ca = keys_->cert.get();
  addExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "keyid" extension in issue() is taken from this identifier, so the CA must carry it.
  addExt(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "signing the CA");
  cert_file_ = (dir_ / "ca.pem").string();
  writePem(cert_file_, ca, nullptr);
}

// Defined here, where `Keys` is complete, because unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

std::string TestCa::hashedDir() const {
  fs::path dir = dir_ / "certs";
  fs::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(keys_->cert.get()));
  fs::copy_file(cert_file_, dir / name, fs::copy_options::overwrite_existing);
  return dir.string();
}

IssuedCert TestCa::issue(const std::string& stem, const std::vector<std::string>& names) const {
  // Shared by all TestCa objects in the process and raised before use: the first leaf gets 101,
  // clear of the CA's own 1.
  static long serial = 100;
  Key key = newKey();
  X509* ca = keys_->cert.get();
  Cert leaf = newCert(key.get(), stem, ca, ++serial);
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + n;
  addExt(leaf.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  addExt(leaf.get(), ca, NID_key_usage, "critical,digitalSignature");
  addExt(leaf.get(), ca, NID_ext_key_usage, "serverAuth");
  addExt(leaf.get(), ca, NID_subject_alt_name, san);
  addExt(leaf.get(), ca, NID_authority_key_identifier, "keyid");
  check(X509_sign(leaf.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a certificate");
  IssuedCert out{(dir_ / (stem + ".pem")).string(), (dir_ / (stem + "-key.pem")).string()};
  writePem(out.cert, leaf.get(), nullptr);
  writePem(out.key, nullptr, key.get());
  return out;
}

}  // namespace kelvo::testing
