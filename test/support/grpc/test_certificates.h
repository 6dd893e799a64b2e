// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with the openssl command in a temporary directory when the object is built and removed
// with it. For TLS tests of the site clients against LoopbackServer.
//
//   velkaron_test::TestCertificates certs;                     // throws when openssl fails
//   velkaron_test::LoopbackServer server(&service, certs.ServerCredentials());
//   settings.root_certificates_path = certs.CaPath();
#pragma once

#include <string>

namespace velkaron_test {

struct ServerTls {
  std::string key_pem;
  std::string certificate_pem;
};

class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();

  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // PEM file of the authority that signed the server certificate.
  const std::string& CaPath() const { return ca_path_; }
  // PEM file of a second authority that signed nothing the server uses.
  const std::string& OtherCaPath() const { return other_ca_path_; }
  // Key and certificate for LoopbackServer.
  ServerTls ServerCredentials() const { return server_; }
  const std::string& Directory() const { return dir_; }

 private:
  std::string dir_;
  std::string ca_path_;
  std::string other_ca_path_;
  ServerTls server_;
};

}  // namespace velkaron_test
