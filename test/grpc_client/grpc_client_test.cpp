// Channel credentials and the asynchronous client shape against real servers on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cloud/task_manage.grpc.pb.h"
#include "common_util/grpc/grpc_async_client.h"
#include "common_util/grpc/grpc_channel.h"
#include "support/grpc/call_gate.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/grpc/test_certificates.h"
#include "support/ros/wait.h"

namespace
{

using namespace std::chrono_literals;
using common_util::GrpcAsyncClient;
using common_util::GrpcChannelSecurity;
using common_util::GrpcChannelSettings;
using task_manage::TaskDataManageReq;
using task_manage::TaskDataManageResp;

class HeldTaskManage : public task_manage::TaskManage::Service
{
public:
  grpc::Status TaskDataManage(
    grpc::ServerContext * context, const TaskDataManageReq *, TaskDataManageResp *) override
  {
    calls.fetch_add(1);
    return gate.Hold(context) ? grpc::Status::OK : grpc::Status::CANCELLED;
  }
  std::atomic<int> calls{0};
  velkaron_test::CallGate gate{true};
};

struct Outcome
{
  std::promise<grpc::Status> status;
  std::future<grpc::Status> future = status.get_future();
};

// Starts one TaskDataManage call whose outcome lands in the returned record.
std::shared_ptr<Outcome> StartCall(
  GrpcAsyncClient & client, task_manage::TaskManage::Stub * stub,
  std::chrono::milliseconds timeout = 5s)
{
  auto outcome = std::make_shared<Outcome>();
  const bool started = client.Start<TaskDataManageResp>(timeout,
      [stub](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
        return stub->PrepareAsyncTaskDataManage(context, TaskDataManageReq(), cq);
      },
      [outcome](const grpc::Status & status, const TaskDataManageResp &) {
        outcome->status.set_value(status);
      });
  EXPECT_TRUE(started);
  return outcome;
}

grpc::Status Await(const std::shared_ptr<Outcome> & outcome)
{
  if (outcome->future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome delivered";
    return grpc::Status(grpc::StatusCode::UNKNOWN, "no outcome");
  }
  return outcome->future.get();
}

class GrpcClientTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {certs_ = new velkaron_test::TestCertificates();}
  static void TearDownTestSuite() {delete certs_;}
  static velkaron_test::TestCertificates * certs_;
  HeldTaskManage service_;
};

velkaron_test::TestCertificates * GrpcClientTest::certs_ = nullptr;

struct ChannelCase
{
  const char * name;
  bool tls_server;
  enum {kCa, kOtherCa, kMissing, kEmptyPath, kFolder} ca;
  bool allow_insecure;
  GrpcChannelSecurity security;
  grpc::StatusCode code;
};

void PrintTo(const ChannelCase & c, std::ostream * os) {*os << c.name;}

class GrpcChannelCases : public GrpcClientTest, public ::testing::WithParamInterface<ChannelCase>
{
};

TEST_P(GrpcChannelCases, CallsSucceedOnlyOverTheChosenCredentials)
{
  const ChannelCase & c = GetParam();
  std::optional<velkaron_test::ServerTls> tls;
  if (c.tls_server) {
    tls = certs_->ServerCredentials();
  }
  velkaron_test::LoopbackServer server(&service_, tls);
  GrpcChannelSettings settings;
  settings.target = server.Address();
  switch (c.ca) {
    case ChannelCase::kCa: settings.root_certificates_path = certs_->CaPath(); break;
    case ChannelCase::kOtherCa: settings.root_certificates_path = certs_->OtherCaPath(); break;
    case ChannelCase::kMissing: settings.root_certificates_path = certs_->Directory() + "/none.pem";
      break;
    case ChannelCase::kFolder: settings.root_certificates_path = certs_->Directory(); break;
    case ChannelCase::kEmptyPath: break;
  }
  settings.allow_insecure = c.allow_insecure;

  GrpcAsyncClient client(common_util::MakeGrpcChannel(settings));
  EXPECT_EQ(client.ChannelInfo().security, c.security);
  EXPECT_EQ(client.Channel() == nullptr, c.security == GrpcChannelSecurity::kNone);
  EXPECT_EQ(client.ChannelInfo().problem.empty(),
    c.ca == ChannelCase::kCa || (c.ca == ChannelCase::kOtherCa) ||
    (c.ca == ChannelCase::kEmptyPath && c.allow_insecure));
  std::unique_ptr<task_manage::TaskManage::Stub> stub;
  if (client.Channel()) {
    stub = task_manage::TaskManage::NewStub(client.Channel());
  }
  const grpc::Status status = Await(StartCall(client, stub.get(), 5s));
  EXPECT_EQ(status.error_code(), c.code) << status.error_message();
  if (c.security == GrpcChannelSecurity::kNone) {
    EXPECT_NE(status.error_message().find("insecure credentials not allowed"), std::string::npos);
    EXPECT_EQ(service_.calls.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Credentials, GrpcChannelCases, ::testing::Values(
    ChannelCase{"TlsWithItsCa", true, ChannelCase::kCa, false, GrpcChannelSecurity::kTls,
      grpc::StatusCode::OK},
    ChannelCase{"TlsWithAnotherCa", true, ChannelCase::kOtherCa, false, GrpcChannelSecurity::kTls,
      grpc::StatusCode::UNAVAILABLE},
    ChannelCase{"TlsClientToPlainServer", false, ChannelCase::kCa, true, GrpcChannelSecurity::kTls,
      grpc::StatusCode::UNAVAILABLE},
    ChannelCase{"MissingCaFailsClosed", true, ChannelCase::kMissing, false,
      GrpcChannelSecurity::kNone, grpc::StatusCode::UNAVAILABLE},
    // A folder given for the certificate file (the system's certificate folder, say) is no
    // certificate: the channel fails closed with its problem, as for a missing file.
    ChannelCase{"CaPathIsAFolderFailsClosed", true, ChannelCase::kFolder, false,
      GrpcChannelSecurity::kNone, grpc::StatusCode::UNAVAILABLE},
    ChannelCase{"EmptyPathFailsClosed", false, ChannelCase::kEmptyPath, false,
      GrpcChannelSecurity::kNone, grpc::StatusCode::UNAVAILABLE},
    ChannelCase{"MissingCaPlainWhenAllowed", false, ChannelCase::kMissing, true,
      GrpcChannelSecurity::kInsecure, grpc::StatusCode::OK},
    ChannelCase{"EmptyPathPlainWhenAllowed", false, ChannelCase::kEmptyPath, true,
      GrpcChannelSecurity::kInsecure, grpc::StatusCode::OK}),
  [](const ::testing::TestParamInfo<ChannelCase> & info) {return std::string(info.param.name);});

GrpcChannelSettings Plain(const velkaron_test::LoopbackServer & server)
{
  return GrpcChannelSettings{server.Address(), "", true};
}

TEST_F(GrpcClientTest, ServerThatNeverAnswersEndsAtTheDeadline)
{
  service_.gate.Close();
  velkaron_test::LoopbackServer server(&service_);
  GrpcAsyncClient client(common_util::MakeGrpcChannel(Plain(server)));
  auto stub = task_manage::TaskManage::NewStub(client.Channel());
  auto outcome = StartCall(client, stub.get(), 300ms);
  EXPECT_EQ(Await(outcome).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return client.CallsInFlight() == 0;}));
}

TEST_F(GrpcClientTest, ShutdownCancelsDeliversAndRefusesNewCalls)
{
  service_.gate.Close();
  velkaron_test::LoopbackServer server(&service_);
  GrpcAsyncClient client(common_util::MakeGrpcChannel(Plain(server)));
  auto stub = task_manage::TaskManage::NewStub(client.Channel());
  auto first = StartCall(client, stub.get(), 60s);
  auto second = StartCall(client, stub.get(), 60s);
  ASSERT_TRUE(service_.gate.WaitHeld(2, 10s));
  client.Shutdown();
  // Both outcomes were delivered before Shutdown returned.
  ASSERT_EQ(first->future.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(second->future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(first->future.get().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(second->future.get().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(client.CallsInFlight(), 0u);
  EXPECT_FALSE(client.Start<TaskDataManageResp>(1s,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return stub->PrepareAsyncTaskDataManage(context, TaskDataManageReq(), cq);
    },
    [](const grpc::Status &, const TaskDataManageResp &) {ADD_FAILURE() << "delivered";}));
  client.Shutdown();  // twice is fine
}

TEST_F(GrpcClientTest, BlockingCallWaitsForTheReply)
{
  velkaron_test::LoopbackServer server(&service_);
  GrpcAsyncClient client(common_util::MakeGrpcChannel(Plain(server)));
  auto stub = task_manage::TaskManage::NewStub(client.Channel());
  TaskDataManageResp reply;
  const grpc::Status status = client.Call<TaskDataManageResp>(5s,
      [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
        return stub->PrepareAsyncTaskDataManage(context, TaskDataManageReq(), cq);
      }, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(service_.calls.load(), 1);
  client.Shutdown();
  EXPECT_EQ(client.Call<TaskDataManageResp>(5s,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return stub->PrepareAsyncTaskDataManage(context, TaskDataManageReq(), cq);
    }, &reply).error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST_F(GrpcClientTest, ReleasingTheClientWithCallsInFlightJoinsItsThread)
{
  service_.gate.Close();
  velkaron_test::LoopbackServer server(&service_);
  std::shared_ptr<Outcome> outcome;
  {
    GrpcAsyncClient client(common_util::MakeGrpcChannel(Plain(server)));
    auto stub = task_manage::TaskManage::NewStub(client.Channel());
    outcome = StartCall(client, stub.get(), 60s);
    ASSERT_TRUE(service_.gate.WaitHeld(1, 10s));
  }
  ASSERT_EQ(outcome->future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(outcome->future.get().error_code(), grpc::StatusCode::CANCELLED);
}

// A proto3 text field that is not UTF-8 makes the reply unreadable while the server says OK:
// the call fails, on the asynchronous and the blocking path alike, and no part of the reply is
// handed on.
struct ParseCase
{
  const char * name;
  std::string lift_id;
  bool parses;
};

std::ostream & operator<<(std::ostream & out, const ParseCase & c) {return out << c.name;}

class GrpcReplyParseCases : public GrpcClientTest, public ::testing::WithParamInterface<ParseCase>
{
};

TEST_P(GrpcReplyParseCases, ReplyThatDoesNotParseFailsTheCall)
{
  velkaron_test::ScriptedLiftService lift;
  const std::string lift_id = GetParam().lift_id;
  lift.get_lift = [lift_id](int, lift_system_cloud::GetLiftRsp * reply) {
      reply->set_lift_id(lift_id);
      reply->set_remain_valid_time(300);
      return grpc::Status::OK;
    };
  velkaron_test::LoopbackServer server(&lift);
  GrpcAsyncClient client(common_util::MakeGrpcChannel(Plain(server)));
  auto stub = lift_system_cloud::LifySystemService::NewStub(client.Channel());
  const GrpcAsyncClient::Prepare<lift_system_cloud::GetLiftRsp> prepare =
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return stub->PrepareAsyncGetLift(context, lift_system_cloud::GetLiftReq(), cq);
    };
  const auto expect = [&](const grpc::Status & status, const lift_system_cloud::GetLiftRsp & r) {
      if (GetParam().parses) {
        EXPECT_TRUE(status.ok()) << status.error_message();
        EXPECT_EQ(r.lift_id(), lift_id);
        EXPECT_EQ(r.remain_valid_time(), 300);
        return;
      }
      EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
      EXPECT_NE(status.error_message().find("lift_system_cloud.GetLiftRsp"), std::string::npos)
        << status.error_message();
      EXPECT_EQ(r.remain_valid_time(), 0);
      EXPECT_TRUE(r.lift_id().empty());
    };

  std::promise<void> delivered;
  ASSERT_TRUE(client.Start<lift_system_cloud::GetLiftRsp>(5s, prepare,
    [&](const grpc::Status & status, const lift_system_cloud::GetLiftRsp & reply) {
      expect(status, reply);
      delivered.set_value();
    }));
  ASSERT_EQ(delivered.get_future().wait_for(20s), std::future_status::ready);

  lift_system_cloud::GetLiftRsp reply;
  reply.set_remain_valid_time(7);
  const grpc::Status status = client.Call<lift_system_cloud::GetLiftRsp>(5s, prepare, &reply);
  expect(status, reply);
}

INSTANTIATE_TEST_SUITE_P(Replies, GrpcReplyParseCases, ::testing::Values(
    ParseCase{"Utf8Text", "L1", true},
    ParseCase{"NotUtf8Text", std::string("L\xff\xfe" "1"), false},
    ParseCase{"CutUtf8Sequence", std::string("L\xc3"), false}),
  [](const ::testing::TestParamInfo<ParseCase> & info) {return std::string(info.param.name);});

}  // namespace
