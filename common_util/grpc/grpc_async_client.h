#ifndef COMMON_UTIL_GRPC_GRPC_ASYNC_CLIENT_H
#define COMMON_UTIL_GRPC_GRPC_ASYNC_CLIENT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include <grpcpp/alarm.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include "common_util/grpc/grpc_channel.h"

namespace common_util
{

// The shape every asynchronous gRPC client of the process shares: one channel, one completion
// queue and one completion thread that this object owns and joins when it is released. Every
// call carries a deadline. Unary calls only.
//
//   GrpcAsyncClient client(MakeGrpcChannel(settings));
//   auto stub = Service::NewStub(client.Channel());        // Channel() may be null: see below
//   client.Start<Reply>(std::chrono::seconds(10),
//     [&](grpc::ClientContext * ctx, grpc::CompletionQueue * cq) {
//       return stub->PrepareAsyncMethod(ctx, request, cq);
//     },
//     [](const grpc::Status & status, const Reply & reply) { ... });   // completion thread
//
// Without a channel (the settings refused plain text and no certificate could be read) every
// call fails with UNAVAILABLE and the problem text; the failure is still delivered on the
// completion thread, so callers see one path for all failures.
//
// Shutdown (also run by the destructor) cancels the calls in flight, delivers their outcome
// (CANCELLED), drains the queue and joins the thread. Afterwards Start refuses new calls.
// Never release the client from one of its own completion callbacks.
class GrpcAsyncClient
{
public:
  template <class Reply>
  using Reader = std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>>;
  template <class Reply>
  using Prepare = std::function<Reader<Reply>(grpc::ClientContext *, grpc::CompletionQueue *)>;
  template <class Reply>
  using Done = std::function<void(const grpc::Status &, const Reply &)>;

  explicit GrpcAsyncClient(GrpcChannel channel);
  ~GrpcAsyncClient();

  GrpcAsyncClient(const GrpcAsyncClient &) = delete;
  GrpcAsyncClient & operator=(const GrpcAsyncClient &) = delete;

  // Null when the client has no channel.
  const std::shared_ptr<grpc::Channel> & Channel() const {return channel_.channel;}
  const GrpcChannel & ChannelInfo() const {return channel_;}

  // Starts one call that must end within `timeout` (values below 1 ms count as 1 ms). `prepare`
  // runs at once on the caller's thread and must only prepare the call (the generated
  // PrepareAsync method); `done` runs exactly once on the completion thread, with the reply left
  // default when the call failed. A reply that does not parse fails the call (INTERNAL, logged
  // once with the reply's type). False after Shutdown: then neither runs.
  template <class Reply>
  bool Start(std::chrono::milliseconds timeout, const Prepare<Reply> & prepare, Done<Reply> done);

  // Starts a call and waits for its outcome. Never call it on the completion thread (from a
  // `done` callback). After Shutdown it answers UNAVAILABLE without a call.
  template <class Reply>
  grpc::Status Call(std::chrono::milliseconds timeout, const Prepare<Reply> & prepare, Reply * reply);

  // Cancels the calls in flight, shuts the queue down, delivers what is left and joins the
  // completion thread. Safe to call twice and from any thread but the completion thread.
  void Shutdown();

  // Calls started whose outcome has not been delivered yet.
  size_t CallsInFlight() const;

  // True on the completion thread.
  bool OnCompletionThread() const {return std::this_thread::get_id() == thread_id_;}

private:
  struct CallBase
  {
    virtual ~CallBase() = default;
    virtual void Deliver() = 0;
    // The reply's message type, which names the call in logs.
    virtual std::string ReplyName() const = 0;
    grpc::ClientContext context;
    grpc::Status status;
    // Posts the failure of a call that could not be made (no channel).
    std::unique_ptr<grpc::Alarm> alarm;
  };

  template <class Reply>
  struct AsyncCall : CallBase
  {
    void Deliver() override
    {
      if (!status.ok()) {
        reply = Reply();  // a failed call's reply is the default, never a part read
      }
      done(status, reply);
    }
    std::string ReplyName() const override {return Reply::descriptor()->full_name();}
    Reply reply;
    Reader<Reply> reader;
    Done<Reply> done;
  };

  // Under mutex_: starts `call`, or posts its failure when there is no channel.
  void LaunchUnlock(CallBase * call, const std::function<void()> & start_call);
  void AsyncCompleteRpc();
  // The failure of a call whose reply did not parse (logged here, once).
  static grpc::Status UnparsedReply(const CallBase & call);

  const GrpcChannel channel_;
  grpc::CompletionQueue cq_;

  mutable std::mutex mutex_;  // guards the two fields below and every launch
  bool shut_down_ = false;
  std::unordered_set<CallBase *> calls_in_flight_;

  std::thread thread_;
  std::thread::id thread_id_;
};

template <class Reply>
bool GrpcAsyncClient::Start(
  std::chrono::milliseconds timeout, const Prepare<Reply> & prepare, Done<Reply> done)
{
  auto call = std::make_unique<AsyncCall<Reply>>();
  call->done = std::move(done);
  call->context.set_deadline(
    std::chrono::system_clock::now() + std::max(timeout, std::chrono::milliseconds(1)));
  AsyncCall<Reply> * raw = call.get();
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_) {
    return false;
  }
  LaunchUnlock(call.release(), [&] {
      raw->reader = prepare(&raw->context, &cq_);
      raw->reader->StartCall();
      raw->reader->Finish(&raw->reply, &raw->status, static_cast<CallBase *>(raw));
    });
  return true;
}

template <class Reply>
grpc::Status GrpcAsyncClient::Call(
  std::chrono::milliseconds timeout, const Prepare<Reply> & prepare, Reply * reply)
{
  auto outcome = std::make_shared<std::promise<grpc::Status>>();
  std::future<grpc::Status> result = outcome->get_future();
  const bool started = Start<Reply>(timeout, prepare,
      [outcome, reply](const grpc::Status & status, const Reply & answer) {
        if (reply != nullptr) {
          *reply = answer;
        }
        outcome->set_value(status);
      });
  if (!started) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "client shut down");
  }
  return result.get();
}

}  // namespace common_util

#endif  // COMMON_UTIL_GRPC_GRPC_ASYNC_CLIENT_H
