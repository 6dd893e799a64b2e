#include "support/grpc/loopback_server.h"

#include <grpcpp/support/server_interceptor.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace velkaron_test {

struct LoopbackServer::CallLog {
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<std::string> methods;

  void Add(const char* method) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      methods.emplace_back(method != nullptr ? method : "");
    }
    arrived.notify_all();
  }
};

namespace {

// Records the method path of every call once its initial metadata has arrived.
class RecordingInterceptor : public grpc::experimental::Interceptor {
 public:
  RecordingInterceptor(grpc::experimental::ServerRpcInfo* info,
                       std::shared_ptr<LoopbackServer::CallLog> log)
      : info_(info), log_(std::move(log)) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      log_->Add(info_->method());
    }
    methods->Proceed();
  }

 private:
  grpc::experimental::ServerRpcInfo* info_;
  std::shared_ptr<LoopbackServer::CallLog> log_;
};

class RecordingInterceptorFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit RecordingInterceptorFactory(std::shared_ptr<LoopbackServer::CallLog> log)
      : log_(std::move(log)) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    return new RecordingInterceptor(info, log_);
  }

 private:
  std::shared_ptr<LoopbackServer::CallLog> log_;
};

}  // namespace

LoopbackServer::LoopbackServer(const std::vector<grpc::Service*>& services,
                               const std::optional<ServerTls>& tls,
                               std::optional<int> largest_request)
    : log_(std::make_shared<CallLog>()), tls_(tls.has_value()) {
  grpc::ServerBuilder builder;
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (tls) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({tls->key_pem, tls->certificate_pem});
    credentials = grpc::SslServerCredentials(options);
  }
  builder.AddListeningPort("127.0.0.1:0", credentials, &port_);
  if (largest_request) {
    builder.SetMaxReceiveMessageSize(*largest_request);
  }
  for (auto* service : services) {
    builder.RegisterService(service);
  }
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(std::make_unique<RecordingInterceptorFactory>(log_));
  builder.experimental().SetInterceptorCreators(std::move(creators));
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("loopback gRPC server could not bind 127.0.0.1");
  }
  address_ = "127.0.0.1:" + std::to_string(port_);
}

LoopbackServer::~LoopbackServer() { Stop(); }

std::shared_ptr<grpc::Channel> LoopbackServer::NewChannel() const {
  return grpc::CreateChannel(address_, grpc::InsecureChannelCredentials());
}

std::vector<std::string> LoopbackServer::CalledMethods() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->methods;
}

bool LoopbackServer::WaitForCalls(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(log_->mutex);
  return log_->arrived.wait_for(lock, timeout, [&] { return log_->methods.size() >= count; });
}

void LoopbackServer::Stop(std::chrono::milliseconds grace) {
  if (!server_) {
    return;
  }
  server_->Shutdown(std::chrono::system_clock::now() + grace);
  server_->Wait();
  server_.reset();
}

}  // namespace velkaron_test
