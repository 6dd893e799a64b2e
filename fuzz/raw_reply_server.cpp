#include "raw_reply_server.h"

#include <utility>

#include <google/protobuf/stubs/logging.h>
#include <grpcpp/generic/async_generic_service.h>

namespace velkaron_fuzz
{

namespace
{

// One unary call: reads the request, answers the next reply bytes with status OK.
class RawReply : public grpc::ServerGenericBidiReactor
{
public:
  RawReply(RawReplyServer * server, std::string method)
  : server_(server), method_(std::move(method))
  {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override
  {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      return;
    }
    const std::string bytes = server_->NextReply(method_);
    grpc::Slice slice(bytes);
    reply_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
  }

  void OnDone() override {delete this;}

private:
  RawReplyServer * server_;
  const std::string method_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer reply_;
};

}  // namespace

class RawReplyServer::Service : public grpc::CallbackGenericService
{
public:
  explicit Service(RawReplyServer * server)
  : server_(server) {}

  grpc::ServerGenericBidiReactor * CreateReactor(grpc::GenericCallbackServerContext * context) override
  {
    return new RawReply(server_, context->method());
  }

private:
  RawReplyServer * server_;
};

RawReplyServer::RawReplyServer()
: service_(std::make_unique<Service>(this))
{
  // Replies that do not parse are the point here: the library's line for each only slows the run.
  google::protobuf::SetLogHandler(nullptr);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port == 0) {
    __builtin_trap();
  }
  address_ = "127.0.0.1:" + std::to_string(port);
}

RawReplyServer::~RawReplyServer()
{
  server_->Shutdown();
}

void RawReplyServer::SetReplies(std::deque<std::string> replies)
{
  std::lock_guard<std::mutex> lock(mutex_);
  replies_ = std::move(replies);
  calls_.clear();
}

std::vector<std::string> RawReplyServer::Calls() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::string RawReplyServer::NextReply(const std::string & method)
{
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(method);
  if (replies_.empty()) {
    return std::string();
  }
  std::string reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

}  // namespace velkaron_fuzz
