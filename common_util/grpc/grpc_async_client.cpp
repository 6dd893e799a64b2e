#include "common_util/grpc/grpc_async_client.h"

#include <rclcpp/logging.hpp>

namespace common_util
{

GrpcAsyncClient::GrpcAsyncClient(GrpcChannel channel)
: channel_(std::move(channel))
{
  std::promise<void> started;
  thread_ = std::thread([this, &started] {
        thread_id_ = std::this_thread::get_id();
        started.set_value();
        AsyncCompleteRpc();
      });
  started.get_future().wait();
}

GrpcAsyncClient::~GrpcAsyncClient()
{
  Shutdown();
}

void GrpcAsyncClient::LaunchUnlock(CallBase * call, const std::function<void()> & start_call)
{
  calls_in_flight_.insert(call);
  if (channel_.channel) {
    start_call();
    return;
  }
  call->status = grpc::Status(grpc::StatusCode::UNAVAILABLE,
      "no channel: " + (channel_.problem.empty() ? std::string("not configured") : channel_.problem) +
      ", insecure credentials not allowed");
  call->alarm = std::make_unique<grpc::Alarm>();
  call->alarm->Set(&cq_, std::chrono::system_clock::now(), call);
}

grpc::Status GrpcAsyncClient::UnparsedReply(const CallBase & call)
{
  // A finished call reports ok == false only when its reply could not be read (for example a
  // text field that is not UTF-8) while the server said OK: the half-read reply must not count.
  const std::string text = "reply " + call.ReplyName() + " could not be parsed";
  RCLCPP_ERROR(rclcpp::get_logger("grpc_client"), "gRPC call failed: %s", text.c_str());
  return grpc::Status(grpc::StatusCode::INTERNAL, text);
}

void GrpcAsyncClient::AsyncCompleteRpc()
{
  void * tag = nullptr;
  bool ok = false;
  while (cq_.Next(&tag, &ok)) {
    {
      // The record was written by the launching thread, which released mutex_ after handing
      // it to the queue: taking it here orders those writes before the reads below, also for
      // tools that do not see inside the gRPC library.
      std::lock_guard<std::mutex> lock(mutex_);
    }
    std::unique_ptr<CallBase> call(static_cast<CallBase *>(tag));
    if (!ok && call->status.ok()) {
      call->status = call->alarm ?
        grpc::Status(grpc::StatusCode::CANCELLED, "client shut down") : UnparsedReply(*call);
    }
    call->Deliver();
    std::lock_guard<std::mutex> lock(mutex_);
    calls_in_flight_.erase(call.get());
  }
}

void GrpcAsyncClient::Shutdown()
{
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = !shut_down_;
    shut_down_ = true;
    if (first) {
      for (CallBase * call : calls_in_flight_) {
        if (call->alarm) {
          call->alarm->Cancel();
        } else {
          call->context.TryCancel();
        }
      }
      cq_.Shutdown();
    }
  }
  if (thread_.joinable() && !OnCompletionThread()) {
    thread_.join();
  }
}

size_t GrpcAsyncClient::CallsInFlight() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_in_flight_.size();
}

}  // namespace common_util
