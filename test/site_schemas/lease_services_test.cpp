// Base-station manager and docking-point services on a real loopback server, including a
// server that answers late or never.
#include "support/grpc/call_gate.h"
#include "support/grpc/loopback_server.h"

#include "robot/base_station_manager.grpc.pb.h"
#include "robot/temporary_docking_point.grpc.pb.h"

#include <gtest/gtest.h>

#include <future>

namespace {

namespace bsm = velkaron_base_station_manager;
namespace tdp = velkaron_temporary_docking_point;
using namespace std::chrono_literals;

// Turns a relative wait into the absolute time that ClientContext::set_deadline takes. The clock
// starts at this call, so time spent between here and sending the request counts against the wait.
std::chrono::system_clock::time_point In(std::chrono::milliseconds ms) {
  return std::chrono::system_clock::now() + ms;
}

// Answers with fixed replies and stores parts of the requests in plain members. There is no lock
// around them: the tests read a member only after the call that wrote it has returned.
class ScriptedManager final : public bsm::BaseStationManager::Service {
 public:
  grpc::Status alloc(grpc::ServerContext* context, const bsm::AllocBaseStationReq* request,
                     bsm::AllocBaseStationRsp* reply) override {
    // Of the three handlers only alloc passes the gate, so keep and free answer even while it is
    // closed. A false result ends the handler before anything is recorded or filled in.
    if (!gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    map_id = request->robot_meta().map_id();
    reply->set_alloc_status(true);
    reply->set_station_id("S1");
    reply->mutable_station_meta()->set_station_type(bsm::INTEGRATED_BASE_STATION_2024_930_VERSION);
    reply->mutable_valid_time()->set_seconds(1000);
    return grpc::Status::OK;
  }
  grpc::Status keep(grpc::ServerContext*, const bsm::AliveBaseStationReq*,
                    bsm::AliveBaseStationRsp* reply) override {
    // A refusal travels in the reply, not in the status: the call ends OK while alive_status is
    // false, so a client has to look at both.
    reply->set_alive_status(false);
    return grpc::Status::OK;
  }
  grpc::Status free(grpc::ServerContext*, const bsm::FreeBaseStationReq* request,
                    bsm::FreeBaseStationRsp* reply) override {
    freed = request->station_id();
    reply->set_free_status(false);
    return grpc::Status::OK;
  }

  // Starts open: the path test gets its alloc answer without calling Open. Tests that want a held
  // call close it before the server exists, so no call can slip through first.
  velkaron_test::CallGate gate{true};
  std::string map_id;
  std::string freed;
};

// Runs alloc, keep and free in turn against one server. Each call has its own block because a
// ClientContext serves a single call and cannot be reused.
TEST(BaseStationManagerService, LeaseCallsOnTheirPaths) {
  ScriptedManager service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = bsm::BaseStationManager::NewStub(server.NewChannel());

  {
    bsm::AllocBaseStationReq request;
    request.mutable_robot_meta()->set_map_id("m1");
    bsm::AllocBaseStationRsp reply;
    grpc::ClientContext context;
    context.set_deadline(In(5000ms));
    ASSERT_TRUE(stub->alloc(&context, request, &reply).ok());
    EXPECT_TRUE(reply.alloc_status());
    EXPECT_EQ(reply.station_meta().station_type(), bsm::INTEGRATED_BASE_STATION_2024_930_VERSION);
    // The handler stored map_id before it returned, so the value is there by the time the client
    // has its reply.
    EXPECT_EQ(service.map_id, "m1");
  }
  {
    bsm::AliveBaseStationRsp reply;
    grpc::ClientContext context;
    context.set_deadline(In(5000ms));
    ASSERT_TRUE(stub->keep(&context, bsm::AliveBaseStationReq(), &reply).ok());
    EXPECT_FALSE(reply.alive_status());
  }
  {
    bsm::FreeBaseStationReq request;
    request.set_station_id("S1");
    bsm::FreeBaseStationRsp reply;
    grpc::ClientContext context;
    context.set_deadline(In(5000ms));
    ASSERT_TRUE(stub->free(&context, request, &reply).ok());
    EXPECT_EQ(service.freed, "S1");
  }
  // The whole list is compared, so an extra, missing or reordered call fails too. A path is
  // "/package.Service/method", which means that renaming any of the three in the schema changes
  // what travels on the wire.
  EXPECT_EQ(server.CalledMethods(),
            (std::vector<std::string>{"/velkaron_base_station_manager.BaseStationManager/alloc",
                                      "/velkaron_base_station_manager.BaseStationManager/keep",
                                      "/velkaron_base_station_manager.BaseStationManager/free"}));
}

// With the gate closed the handler sends no answer, and the client's own 300 ms limit is what ends
// the call.
TEST(BaseStationManagerService, SilentServerEndsInTheDeadline) {
  ScriptedManager service;
  service.gate.Close();
  velkaron_test::LoopbackServer server(&service);
  auto stub = bsm::BaseStationManager::NewStub(server.NewChannel());

  bsm::AllocBaseStationRsp reply;
  grpc::ClientContext context;
  context.set_deadline(In(300ms));
  const auto status = stub->alloc(&context, bsm::AllocBaseStationReq(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // No reply message arrived, so the field still has its default. The false here says nothing
  // about the lease; only the status tells the two cases apart.
  EXPECT_FALSE(reply.alloc_status());
  // The held handler lets go once the call is cancelled, so the server stops cleanly.
  server.Stop();
  // Read after Stop on purpose: the client returns at its own deadline, and at that moment the
  // handler may still be inside Hold.
  EXPECT_EQ(service.gate.Held(), 0u);
}

// The blocking call runs on a second thread, which leaves the test thread free to wait until the
// handler sits in the gate and then open it.
TEST(BaseStationManagerService, HeldCallIsAnsweredWhenReleased) {
  ScriptedManager service;
  service.gate.Close();
  velkaron_test::LoopbackServer server(&service);
  auto stub = bsm::BaseStationManager::NewStub(server.NewChannel());

  // The async policy is needed: a deferred call would start only at get(), and WaitHeld would wait
  // for a call nobody had made. If the assertion below fails, the future's destructor waits for
  // the thread, and being declared last it does so while stub and server still exist.
  auto call = std::async(std::launch::async, [&] {
    bsm::AllocBaseStationRsp reply;
    grpc::ClientContext context;
    // Longer than the 5 s that WaitHeld may take, so the call does not expire while the test is
    // still waiting for it to be held.
    context.set_deadline(In(10000ms));
    const auto status = stub->alloc(&context, bsm::AllocBaseStationReq(), &reply);
    return status.ok() && reply.alloc_status();
  });
  ASSERT_TRUE(service.gate.WaitHeld(1, 5000ms));
  service.gate.Open();
  EXPECT_TRUE(call.get());
}

// The channel is made while the server runs and used after it has stopped.
TEST(BaseStationManagerService, StoppedServerFailsTheCall) {
  ScriptedManager service;
  velkaron_test::LoopbackServer server(&service);
  auto channel = server.NewChannel();
  server.Stop();
  auto stub = bsm::BaseStationManager::NewStub(channel);
  bsm::FreeBaseStationRsp reply;
  grpc::ClientContext context;
  context.set_deadline(In(2000ms));
  const auto status = stub->free(&context, bsm::FreeBaseStationReq(), &reply);
  // The exact code is left open, because a lost server can show up as a refused connection or as
  // an expired deadline.
  EXPECT_FALSE(status.ok());
}

// AllocTdp answers at once and KeepTdp after a delay, so one class serves both the timely and the
// late test.
class ScriptedTdp final : public tdp::TdpService::Service {
 public:
  grpc::Status AllocTdp(grpc::ServerContext*, const tdp::AllocTdpReq* request,
                        tdp::AllocTdpRsp* reply) override {
    // Reading through an unset sub-message gives protobuf's default instance, so a request without
    // a header would store an empty string here.
    robot_id = request->req_header().robot_id().uuid();
    reply->set_alloc_status(true);
    reply->set_tdp_id("P1");
    // Each mutable_ call creates its sub-message if needed, so tdp_meta and pose both become
    // present in the reply.
    reply->mutable_tdp_meta()->mutable_pose()->set_yaw(1.5);
    return grpc::Status::OK;
  }
  grpc::Status KeepTdp(grpc::ServerContext* context, const tdp::KeepTdpReq*,
                       tdp::KeepTdpRsp* reply) override {
    // A late answer: the client's deadline decides.
    if (!gate.Hold(context, 50ms)) {
      return grpc::Status::CANCELLED;
    }
    reply->set_alive_status(true);
    return grpc::Status::OK;
  }
  velkaron_test::CallGate gate;
  std::string robot_id;
};

TEST(TdpServiceTest, LoanCallsOnTheirPaths) {
  ScriptedTdp service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = tdp::TdpService::NewStub(server.NewChannel());

  tdp::AllocTdpReq alloc;
  alloc.mutable_req_header()->mutable_robot_id()->set_uuid("01234567-89ab-cdef-0123-456789abcdef");
  tdp::AllocTdpRsp alloc_reply;
  grpc::ClientContext alloc_context;
  alloc_context.set_deadline(In(5000ms));
  ASSERT_TRUE(stub->AllocTdp(&alloc_context, alloc, &alloc_reply).ok());
  EXPECT_EQ(alloc_reply.tdp_id(), "P1");
  // Exact comparison works because 1.5 has an exact binary form and a double is sent bit for bit.
  EXPECT_EQ(alloc_reply.tdp_meta().pose().yaw(), 1.5);
  EXPECT_EQ(service.robot_id, "01234567-89ab-cdef-0123-456789abcdef");

  tdp::KeepTdpRsp keep_reply;
  grpc::ClientContext keep_context;
  // Leaves ample room for the 50 ms hold in KeepTdp, so here the late answer still counts.
  keep_context.set_deadline(In(5000ms));
  ASSERT_TRUE(stub->KeepTdp(&keep_context, tdp::KeepTdpReq(), &keep_reply).ok());
  EXPECT_TRUE(keep_reply.alive_status());

  // Not overridden: the generated base answers UNIMPLEMENTED with an empty text.
  tdp::FreeTdpRsp free_reply;
  grpc::ClientContext free_context;
  free_context.set_deadline(In(5000ms));
  const auto status = stub->FreeTdp(&free_context, tdp::FreeTdpReq(), &free_reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);

  // FreeTdp is listed although no handler was written for it: the record shows the calls that
  // reached the server, not those it could serve.
  EXPECT_EQ(server.CalledMethods(),
            (std::vector<std::string>{"/velkaron_temporary_docking_point.TdpService/AllocTdp",
                                      "/velkaron_temporary_docking_point.TdpService/KeepTdp",
                                      "/velkaron_temporary_docking_point.TdpService/FreeTdp"}));
}

// The same handler as in the loan test, but the 10 ms limit runs out before the 50 ms hold does,
// so the client fails the call on its own.
TEST(TdpServiceTest, LateAnswerAfterTheDeadlineIsAFailedCall) {
  ScriptedTdp service;
  velkaron_test::LoopbackServer server(&service);
  auto stub = tdp::TdpService::NewStub(server.NewChannel());
  tdp::KeepTdpRsp reply;
  grpc::ClientContext context;
  context.set_deadline(In(10ms));
  const auto status = stub->KeepTdp(&context, tdp::KeepTdpReq(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_FALSE(reply.alive_status());
}

}  // namespace
