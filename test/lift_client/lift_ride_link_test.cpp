// The lift side of an elevator ride (request slots, leases, renewals, replies) against a real
// lift server on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/ros/wait.h"
#include "support/ros/log_capture.h"
#include "task_center/task/lift_ride_link.h"

namespace
{

using namespace std::chrono_literals;
using task_center::LiftLease;
using task_center::LiftRideLink;
using task_center::LiftSystemClient;
using velkaron_test::WaitUntil;
namespace lsc = lift_system_cloud;

int64_t WallSeconds()
{
  return std::chrono::duration_cast<std::chrono::seconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}

class LiftRideLinkTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    lift_.wait_point = [this](int, lsc::GetTakeLiftWaitPointRsp * reply) {
        reply->set_lift_wait_point_id("WP1");
        reply->set_reflush_time(static_cast<int32_t>(WallSeconds()));
        reply->set_remain_valid_time(lease_seconds_.load());
        return grpc::Status::OK;
      };
    lift_.get_lift = [this](int, lsc::GetLiftRsp * reply) {
        reply->set_status_code(static_cast<lsc::StatusCode>(get_lift_status_.load()));
        reply->set_lift_id("L1");
        reply->set_reflush_time(static_cast<int32_t>(WallSeconds()));
        reply->set_remain_valid_time(lease_seconds_.load());
        return grpc::Status::OK;
      };
    lift_.continue_wait_point = [this](int, lsc::ContinueUseLiftWaitPointRsp * reply) {
        reply->set_status_code(static_cast<lsc::StatusCode>(renew_status_.load()));
        reply->set_lift_wait_point_id(renew_id_);
        reply->set_reflush_time(static_cast<int32_t>(WallSeconds()));
        reply->set_remain_valid_time(300);
        return grpc::Status::OK;
      };
    lift_.order_lift = [this](int, lsc::OrderLiftRsp * reply) {
        reply->set_status_code(static_cast<lsc::StatusCode>(order_status_.load()));
        reply->set_origin_floor(3);
        reply->set_target_floor(5);
        return grpc::Status::OK;
      };
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&lift_);
    client_ = std::make_shared<LiftSystemClient>(
      common_util::GrpcChannelSettings{server_->Address(), "", true},
      [] {return std::chrono::seconds(10);});
    link_ = std::make_unique<LiftRideLink>("robot-1", [this] {return WallSeconds() + skew_.load();});
    link_->Attach(client_);
  }

  void TearDown() override
  {
    link_.reset();
    client_->Shutdown();
  }

  void GetWaitPoint()
  {
    link_->requests_.get_take_lift_wait_point.result = task_center::LIFT_RESULT_WAITING;
    client_->GetTakeLiftWaitPoint(link_->requests_.get_take_lift_wait_point.request);
    ASSERT_TRUE(WaitUntil([&] {
        return link_->requests_.get_take_lift_wait_point.result == task_center::LIFT_RESULT_SUCCESS;
      }));
  }

  std::atomic<int32_t> lease_seconds_{300};
  std::atomic<int> get_lift_status_{lsc::SUCCESS};
  std::atomic<int> renew_status_{lsc::SUCCESS};
  std::atomic<int> order_status_{lsc::SUCCESS};
  std::string renew_id_ = "WP1";
  std::atomic<int64_t> skew_{0};
  velkaron_test::ScriptedLiftService lift_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::shared_ptr<LiftSystemClient> client_;
  std::unique_ptr<LiftRideLink> link_;
  velkaron_test::LogCapture log_;
};

TEST_F(LiftRideLinkTest, LeaseIsRenewedOnceWithinTheRenewalTime)
{
  lease_seconds_ = 100;
  GetWaitPoint();
  EXPECT_EQ(link_->WaitPointId(), "WP1");
  const int64_t first_end = link_->WaitPointValidUntil();
  EXPECT_GE(first_end, WallSeconds() + 98);
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 60));  // 100 s left: no renewal
  EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), 0);
  lift_.gate.Close();
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));  // one renewal at a time
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return link_->WaitPointValidUntil() > first_end + 150;}));
  EXPECT_EQ(link_->requests_.continue_use_lift_wait_point.result.load(), task_center::LIFT_RESULT_NONE);
  EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), 1);
}

TEST_F(LiftRideLinkTest, RefusedRenewalLetsTheLeaseRunOut)
{
  lease_seconds_ = 100;
  renew_status_ = lsc::LIFT_SYSTEM_ERROR;
  GetWaitPoint();
  const int64_t end = link_->WaitPointValidUntil();
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  ASSERT_TRUE(WaitUntil([&] {
      return link_->requests_.continue_use_lift_wait_point.result == task_center::LIFT_RESULT_FAILED;
    }));
  EXPECT_EQ(link_->WaitPointValidUntil(), end);  // not extended
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), 1);  // no resend storm
  skew_ = 200;  // the lease has ended
  EXPECT_FALSE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  EXPECT_EQ(link_->WaitPointValidUntil(), -1);
  EXPECT_EQ(log_.Count("ErrorCode: 100500133, wait lift point invalid, task failed"), 1u);
}

TEST_F(LiftRideLinkTest, RenewalNamingAnotherPointBreaksTheRide)
{
  lease_seconds_ = 100;
  renew_id_ = "WP2";
  GetWaitPoint();
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  ASSERT_TRUE(WaitUntil([&] {return link_->LeaseBroken();}));
  EXPECT_EQ(log_.Count("ErrorCode: 100500135, renew wait lift point, but rsp wait lift point id inconsistent"), 1u);
}

TEST_F(LiftRideLinkTest, MissingLeaseFailsTheStepThatNeedsIt)
{
  EXPECT_TRUE(link_->CheckValid(LiftLease::kNone, 120));
  EXPECT_FALSE(link_->CheckValid(LiftLease::kLift, 120));
  EXPECT_EQ(log_.Count("ErrorCode: 100500134, lift invalid, task failed"), 1u);
}

TEST_F(LiftRideLinkTest, OccupiedLiftIsNoErrorAndAQueuedOrderKeepsItsReply)
{
  get_lift_status_ = lsc::LIFT_OCCUPIED;
  auto & get_lift = link_->requests_.get_lift;
  get_lift.result = task_center::LIFT_RESULT_WAITING;
  client_->GetLift(get_lift.request);
  ASSERT_TRUE(WaitUntil([&] {return get_lift.reply_time.load() != -1;}));
  EXPECT_EQ(get_lift.result.load(), task_center::LIFT_RESULT_NONE);
  EXPECT_EQ(log_.Count("get lift failed"), 0u);

  order_status_ = lsc::ORDER_IN_QUEUE;
  auto & order = link_->requests_.order_lift;
  order.result = task_center::LIFT_RESULT_WAITING;
  client_->OrderLift(order.request);
  ASSERT_TRUE(WaitUntil([&] {return order.result == task_center::LIFT_RESULT_FAILED;}));
  EXPECT_EQ(order.response.status_code(), lsc::ORDER_IN_QUEUE);
  EXPECT_EQ(log_.Count("ErrorCode: 100500138, call lift failed, ret status code : 1"), 1u);

  order_status_ = lsc::SUCCESS;
  order.result = task_center::LIFT_RESULT_WAITING;
  client_->OrderLift(order.request);
  ASSERT_TRUE(WaitUntil([&] {return order.result == task_center::LIFT_RESULT_SUCCESS;}));
  EXPECT_EQ(link_->requests_.get_lift_device_info.response.current_floor(), 3);
}

TEST_F(LiftRideLinkTest, LeasesStillValidAreGivenBackOnce)
{
  GetWaitPoint();
  auto & get_lift = link_->requests_.get_lift;
  get_lift.result = task_center::LIFT_RESULT_WAITING;
  client_->GetLift(get_lift.request);
  ASSERT_TRUE(WaitUntil([&] {return get_lift.result == task_center::LIFT_RESULT_SUCCESS;}));
  EXPECT_EQ(link_->LiftId(), "L1");
  link_->AbandonLeases();
  link_->AbandonLeases();
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0;}));
  EXPECT_EQ(lift_.Count("AbandonLiftWaitPoint"), 1);
  EXPECT_EQ(lift_.Count("AbandonLift"), 1);
  EXPECT_EQ(link_->LiftValidUntil(), -1);
}

TEST_F(LiftRideLinkTest, EndOfRideIsSentOnceUntilAnswered)
{
  lift_.gate.Close();
  EXPECT_TRUE(link_->EndOnceTakeLift());
  EXPECT_TRUE(link_->EndOnceTakeLift());  // outstanding: not sent twice
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {
      return link_->requests_.end_take_lift.result == task_center::LIFT_RESULT_SUCCESS;
    }));
  EXPECT_TRUE(link_->EndOnceTakeLift());  // answered: reset for the next one
  EXPECT_EQ(link_->requests_.end_take_lift.result.load(), task_center::LIFT_RESULT_NONE);
  EXPECT_EQ(lift_.Count("EndTakeLift"), 1);
}

TEST_F(LiftRideLinkTest, ARideThatNeverStartedLeavesTheRidingOneAttached)
{
  {
    LiftRideLink refused("robot-1");  // e.g. a refused 9/601 request, deleted at once
  }
  GetWaitPoint();  // the riding link still gets its replies
  EXPECT_EQ(link_->WaitPointId(), "WP1");
}

TEST_F(LiftRideLinkTest, LinkDestroyedWithCallsInFlightGetsNoReply)
{
  lift_.gate.Close();
  link_->requests_.get_lift.result = task_center::LIFT_RESULT_WAITING;
  client_->GetLift(link_->requests_.get_lift.request);
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  link_.reset();
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0;}));
  EXPECT_GE(log_.Count("lift control observer is nullptr"), 1u);
}

}  // namespace
