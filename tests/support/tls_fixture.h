#pragma once
// A throwaway certificate authority for tests that serve HTTPS: an EC P-256
// key and a self-signed CA certificate, and server certificates it signs for
// the names a test chooses. Everything is made in memory with OpenSSL and
// written as PEM files into a directory the test owns, so no test depends on
// the openssl program or on the machine's trust store.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

struct IssuedCert {
  std::string cert;  // PEM certificate file
  std::string key;   // PEM private key file, mode 0600
};

class TestCa {
 public:
  // Makes the CA and writes its certificate to `dir`/ca.pem.
  explicit TestCa(std::filesystem::path dir);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certFile() const { return cert_file_; }
  // A folder holding only the CA certificate under its subject-hash name
  // (<hash>.0), as a certificate folder named by SSL_CERT_DIR must.
  std::string hashedDir() const;

  // A server certificate signed by the CA, valid for `names`, each a
  // subjectAltName entry such as "DNS:localhost" or "IP:127.0.0.1"; written
  // to `dir`/<stem>.pem and <stem>-key.pem.
  IssuedCert issue(const std::string& stem, const std::vector<std::string>& names) const;

 private:
  std::filesystem::path dir_;
  std::string cert_file_;
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace kelvo::testing
