#include "support/grpc/test_certificates.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velkaron_test {

namespace {

void Run(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command + " >openssl.log 2>&1";
  if (std::system(line.c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

constexpr char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velkaron-tls-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no temporary directory for test certificates");
  }
  dir_ = pattern;
  Run(dir_, std::string("openssl req -x509 ") + kNewKey +
                " -keyout ca.key -out ca.pem -days 2 -subj '/CN=velkaron test CA'");
  Run(dir_, std::string("openssl req -x509 ") + kNewKey +
                " -keyout other.key -out other_ca.pem -days 2 -subj '/CN=velkaron other CA'");
  Run(dir_, std::string("openssl req ") + kNewKey +
                " -keyout server.key -out server.csr -subj '/CN=localhost'");
  {
    std::ofstream ext(dir_ + "/server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
  }
  Run(dir_,
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile server.ext");
  ca_path_ = dir_ + "/ca.pem";
  other_ca_path_ = dir_ + "/other_ca.pem";
  server_.key_pem = ReadFile(dir_ + "/server.key");
  server_.certificate_pem = ReadFile(dir_ + "/server.pem");
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace velkaron_test
