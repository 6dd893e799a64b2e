// A gRPC server on 127.0.0.1 for the harnesses of the site clients: it answers every call of any
// method with the next reply bytes the harness gave it, unparsed, so a reply can be anything the
// wire can carry (text that is not UTF-8, numbers no field should hold, broken messages).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace velkaron_fuzz
{

class RawReplyServer
{
public:
  // Starts serving at once; traps when no port can be bound.
  RawReplyServer();
  ~RawReplyServer();

  RawReplyServer(const RawReplyServer &) = delete;
  RawReplyServer & operator=(const RawReplyServer &) = delete;

  // "127.0.0.1:<port>".
  const std::string & Address() const {return address_;}

  // The replies of the next calls, in order; a call after the last gets an empty reply (every
  // field at its default). Forgets the methods called so far.
  void SetReplies(std::deque<std::string> replies);

  // Method paths ("/pkg.Service/Method") of the calls since SetReplies.
  std::vector<std::string> Calls() const;

  // The next reply; for the server's handlers.
  std::string NextReply(const std::string & method);

private:
  class Service;

  mutable std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<std::string> calls_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
};

}  // namespace velkaron_fuzz
