// A real gRPC server on 127.0.0.1 with a port picked by the OS, for tests of the site clients.
//
// Give it the service implementations (generated `Service` subclasses with scripted handlers);
// they must outlive the server, so declare them before it in a fixture. Every call that
// arrives is recorded with its full method path ("/pkg.Service/Method"). Given server TLS
// credentials (TestCertificates::ServerCredentials) it serves TLS only. Given a largest message
// it refuses larger requests (RESOURCE_EXHAUSTED), as a site's server may be told to.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/grpc/test_certificates.h"

namespace velkaron_test {

class LoopbackServer {
 public:
  // Starts serving at once; throws std::runtime_error when no port could be bound.
  explicit LoopbackServer(const std::vector<grpc::Service*>& services,
                          const std::optional<ServerTls>& tls = std::nullopt,
                          std::optional<int> largest_request = std::nullopt);
  explicit LoopbackServer(grpc::Service* service,
                          const std::optional<ServerTls>& tls = std::nullopt,
                          std::optional<int> largest_request = std::nullopt)
      : LoopbackServer(std::vector<grpc::Service*>{service}, tls, largest_request) {}
  ~LoopbackServer();

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "127.0.0.1:<port>", ready for grpc::CreateChannel.
  const std::string& Address() const { return address_; }
  int Port() const { return port_; }
  bool Tls() const { return tls_; }
  // A fresh insecure channel to this server.
  std::shared_ptr<grpc::Channel> NewChannel() const;

  // Method paths of the calls received so far, in arrival order.
  std::vector<std::string> CalledMethods() const;
  // True once at least `count` calls have arrived; false when `timeout` passes first.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) const;

  // Stops taking calls; calls still running after `grace` are cancelled. Safe to call twice.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(100));

  struct CallLog;

 private:
  std::shared_ptr<CallLog> log_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace velkaron_test
