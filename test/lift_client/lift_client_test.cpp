// The asynchronous lift-system client against a real lift server on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/grpc/test_certificates.h"
#include "support/ros/blocked_thread.h"
#include "support/ros/wait.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "support/ros/log_capture.h"

namespace
{

using namespace std::chrono_literals;
using task_center::LiftSystemClient;
using velkaron_test::WaitUntil;

// Records which callbacks ran and with what outcome.
class RecordingObserver : public task_center::LiftSystemObserver
{
public:
  void GetLiftCb(bool ok, const lift_system_cloud::GetLiftRsp & reply) override
  {
    Record("GetLift", ok);
    lift_id = reply.lift_id();
    if (block_in_callback) {
      in_callback = true;
      while (!release_callback.load()) {
        std::this_thread::sleep_for(1ms);
      }
      in_callback = false;
    }
  }
  void OpenDoorCb(bool ok, const lift_system_cloud::OperateLiftDoorRsp &) override
  {
    Record("Open", ok);
  }
  void CloseDoorCb(bool ok, const lift_system_cloud::OperateLiftDoorRsp &) override
  {
    Record("Close", ok);
  }
  void OrderLiftCb(bool ok, const lift_system_cloud::OrderLiftRsp &) override
  {
    Record("Order", ok);
  }

  void Record(const std::string & what, bool ok)
  {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what + (ok ? ":ok" : ":failed"));
  }
  std::vector<std::string> Seen()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }

  std::mutex mutex;
  std::vector<std::string> seen;
  std::string lift_id;
  bool block_in_callback = false;
  std::atomic<bool> in_callback{false};
  std::atomic<bool> release_callback{false};
};

velkaron_test::TestCertificates & Certificates()
{
  static auto * certs = new velkaron_test::TestCertificates();
  return *certs;
}

class LiftClientTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    lift_.get_lift = [](int, lift_system_cloud::GetLiftRsp * reply) {
        reply->set_lift_id("L1");
        return grpc::Status::OK;
      };
    std::optional<velkaron_test::ServerTls> tls;
    common_util::GrpcChannelSettings channel;
    if (GetParam()) {
      tls = Certificates().ServerCredentials();
      channel.root_certificates_path = Certificates().CaPath();
    } else {
      channel.allow_insecure = true;
    }
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&lift_, tls);
    channel.target = server_->Address();
    client_ = std::make_shared<LiftSystemClient>(channel, [this] {return timeout_.load();});
  }

  std::atomic<std::chrono::seconds> timeout_{std::chrono::seconds(10)};
  velkaron_test::ScriptedLiftService lift_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::shared_ptr<LiftSystemClient> client_;
  velkaron_test::LogCapture log_;
};

TEST_P(LiftClientTest, WithoutObserverNothingIsSent)
{
  client_->GetLift(lift_system_cloud::GetLiftReq());
  EXPECT_EQ(client_->CallsInFlight(), 0u);
  EXPECT_EQ(log_.Count("LiftSystemClient::GetLift"), 0u);
  EXPECT_TRUE(lift_.Calls().empty());
}

TEST_P(LiftClientTest, RepliesReachTheCallbackOfTheirOperation)
{
  RecordingObserver observer;
  client_->SetObserver(&observer);
  lift_system_cloud::OperateLiftDoorReq door;
  door.set_open_door(true);
  client_->OpenLiftDoor(door);
  ASSERT_TRUE(WaitUntil([&] {return observer.Seen().size() == 1;}));
  door.set_open_door(false);
  client_->CloseLiftDoor(door);
  ASSERT_TRUE(WaitUntil([&] {return observer.Seen().size() == 2;}));
  client_->GetLift(lift_system_cloud::GetLiftReq());
  client_->AbandonLift(lift_system_cloud::AbandonLiftReq());  // default callback: dropped
  ASSERT_TRUE(WaitUntil([&] {return observer.Seen().size() == 3 && client_->CallsInFlight() == 0;}));
  EXPECT_EQ(observer.Seen(), (std::vector<std::string>{"Open:ok", "Close:ok", "GetLift:ok"}));
  EXPECT_EQ(observer.lift_id, "L1");
  EXPECT_EQ(log_.Count("LiftSystemClient::OpenLiftDoor"), 1u);
  EXPECT_EQ(lift_.Count("AbandonLift"), 1);
  client_->ClearObserver(&observer);
}

TEST_P(LiftClientTest, ServerThatNeverAnswersFailsAtTheDeadline)
{
  lift_.gate.Close();
  timeout_ = std::chrono::seconds(1);
  RecordingObserver observer;
  client_->SetObserver(&observer);
  client_->OrderLift(lift_system_cloud::OrderLiftReq());
  ASSERT_TRUE(WaitUntil([&] {return observer.Seen().size() == 1;}, 20s));
  EXPECT_EQ(observer.Seen()[0], "Order:failed");
  EXPECT_EQ(log_.Count("ErrorCode: 100500130, LiftSystemClient::AsyncCompleteRpc error code : 4"), 1u);
  client_->ClearObserver(&observer);
  lift_.gate.Open();
}

TEST_P(LiftClientTest, ReplyForAnEarlierObserverIsDropped)
{
  lift_.gate.Close();
  RecordingObserver first;
  RecordingObserver second;
  ASSERT_NE(first.id, second.id);  // made in the same second, still told apart
  client_->SetObserver(&first);
  client_->GetLift(lift_system_cloud::GetLiftReq());
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  client_->SetObserver(&second);
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0;}));
  EXPECT_TRUE(first.Seen().empty());
  EXPECT_TRUE(second.Seen().empty());
  client_->ClearObserver(&second);
}

TEST_P(LiftClientTest, ClearingAnotherObserverLeavesTheCurrentOne)
{
  RecordingObserver gone;
  RecordingObserver current;
  client_->SetObserver(&current);
  client_->ClearObserver(&gone);  // e.g. a refused ride request being destroyed
  client_->GetLift(lift_system_cloud::GetLiftReq());
  ASSERT_TRUE(WaitUntil([&] {return current.Seen().size() == 1;}));
  client_->ClearObserver(&current);
}

TEST_P(LiftClientTest, ClearingWaitsOutACallbackInProgress)
{
  auto observer = std::make_unique<RecordingObserver>();
  observer->block_in_callback = true;
  client_->SetObserver(observer.get());
  client_->GetLift(lift_system_cloud::GetLiftReq());
  ASSERT_TRUE(WaitUntil([&] {return observer->in_callback.load();}));
  std::atomic<pid_t> clearer{0};
  auto cleared = std::async(std::launch::async, [&] {
        clearer = velkaron_test::CurrentThreadId();
        client_->ClearObserver(observer.get());
      });
  // The clearing thread sleeps on the lock the running callback holds, and has not returned.
  ASSERT_TRUE(WaitUntil([&] {return clearer.load() != 0;}));
  EXPECT_TRUE(velkaron_test::WaitUntilSleepsOnFutex(clearer.load()));
  EXPECT_EQ(cleared.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(observer->in_callback.load());
  observer->release_callback = true;
  ASSERT_EQ(cleared.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(observer->in_callback.load());
  observer.reset();  // safe: no callback can reach it any more
  client_->GetLift(lift_system_cloud::GetLiftReq());
  EXPECT_EQ(lift_.Count("GetLift"), 1);
}

TEST_P(LiftClientTest, ShutdownDeliversCancelledCalls)
{
  lift_.gate.Close();
  RecordingObserver observer;
  client_->SetObserver(&observer);
  client_->OrderLift(lift_system_cloud::OrderLiftReq());
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  client_->Shutdown();
  EXPECT_EQ(observer.Seen(), (std::vector<std::string>{"Order:failed"}));
  client_->OrderLift(lift_system_cloud::OrderLiftReq());
  EXPECT_EQ(client_->CallsInFlight(), 0u);
  client_->ClearObserver(&observer);
}

INSTANTIATE_TEST_SUITE_P(Channels, LiftClientTest, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> & info) {return info.param ? "Tls" : "Insecure";});

}  // namespace
