// The lift side of an elevator ride (request slots, leases, renewals, replies) against a real
// lift server on 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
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
    link_ = std::make_unique<LiftRideLink>("robot-1", clock_);
    link_->Attach(client_);
  }

  void TearDown() override
  {
    link_.reset();
    client_->Shutdown();
  }

  void GetWaitPoint()
  {
    auto & slot = link_->Requests().get_take_lift_wait_point;
    link_->Send(slot, &LiftSystemClient::GetTakeLiftWaitPoint, lsc::GetTakeLiftWaitPointReq());
    ASSERT_TRUE(WaitUntil([&] {return slot.Result() == task_center::LIFT_RESULT_SUCCESS;}));
  }

  void GetLift()
  {
    auto & slot = link_->Requests().get_lift;
    link_->Send(slot, &LiftSystemClient::GetLift, lsc::GetLiftReq());
    ASSERT_TRUE(WaitUntil([&] {return slot.Result() == task_center::LIFT_RESULT_SUCCESS;}));
  }

  int RenewalResult() const
  {
    return link_->Requests().continue_use_lift_wait_point.Result();
  }

  // The link moves to a client whose calls pass their deadline after a second and asks for the
  // lift L1, which the lift system holds unanswered. Returns that client; the test shuts it down.
  std::shared_ptr<LiftSystemClient> AskForL1ThatTheLiftSystemHolds()
  {
    const auto quick = std::make_shared<LiftSystemClient>(
      common_util::GrpcChannelSettings{server_->Address(), "", true},
      [] {return std::chrono::seconds(1);});
    link_->Detach();
    link_->Attach(quick);
    lift_.get_lift_gate.Close();
    lsc::GetLiftReq lift;
    lift.set_robot_id("robot-1");
    lift.set_lift_id("L1");
    link_->Send(link_->Requests().get_lift, &LiftSystemClient::GetLift, lift);
    return quick;
  }

  std::atomic<int32_t> lease_seconds_{300};
  std::atomic<int> get_lift_status_{lsc::SUCCESS};
  std::atomic<int> renew_status_{lsc::SUCCESS};
  std::atomic<int> order_status_{lsc::SUCCESS};
  std::string renew_id_ = "WP1";
  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  velkaron_test::ScriptedLiftService lift_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::shared_ptr<LiftSystemClient> client_;
  std::unique_ptr<LiftRideLink> link_;
  velkaron_test::LogCapture log_;
};

TEST_F(LiftRideLinkTest, LeaseIsRenewedOnceWithinTheRenewalTime)
{
  lease_seconds_ = 100;
  // The lease runs from the grant, which comes no earlier than the ask.
  const int64_t asked_at = WallSeconds();
  GetWaitPoint();
  EXPECT_EQ(link_->WaitPointId(), "WP1");
  const int64_t first_end = link_->WaitPointValidUntil();
  EXPECT_GE(first_end, asked_at + 100);
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 60));  // 100 s left: no renewal
  EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), 0);
  lift_.gate.Close();
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));  // one renewal at a time
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return link_->WaitPointValidUntil() > first_end + 150;}));
  EXPECT_EQ(RenewalResult(), task_center::LIFT_RESULT_NONE);
  EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), 1);
}

// A lift system whose leases are shorter than the renewal time: a renewal granted still leaves
// the lease inside the renewal time. The next check of the same moment does not renew it again:
// the renewals keep pace with the ride's clock, not with the scheduler's cycles.
TEST_F(LiftRideLinkTest, ALeaseShorterThanTheRenewalTimeIsNotRenewedOnEveryCheck)
{
  lease_seconds_ = 100;
  lift_.continue_wait_point = [](int, lsc::ContinueUseLiftWaitPointRsp * reply) {
      reply->set_lift_wait_point_id("WP1");
      reply->set_reflush_time(static_cast<int32_t>(WallSeconds()));
      reply->set_remain_valid_time(100);
      return grpc::Status::OK;
    };
  GetWaitPoint();
  // Ten cycles of the ride, each after the last renewal's answer, with no time gone by.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
    ASSERT_TRUE(WaitUntil([&] {return RenewalResult() == task_center::LIFT_RESULT_NONE;}));
  }
  EXPECT_EQ(1, lift_.Count("ContinueUseLiftWaitPoint"));
}

// How a renewal fails: refused by the lift system, or the call itself fails.
struct FailedRenewal
{
  const char * name;
  bool call_fails;
};

void PrintTo(const FailedRenewal & c, std::ostream * os) {*os << c.name;}

class FailedRenewalTable : public LiftRideLinkTest,
  public ::testing::WithParamInterface<FailedRenewal> {};

// A renewal that failed is asked again a few seconds later, for as long as the lease lasts.
TEST_P(FailedRenewalTable, AFailedRenewalIsAskedAgainUntilTheLeaseEnds)
{
  const FailedRenewal & c = GetParam();
  lease_seconds_ = 100;
  renew_status_ = lsc::LIFT_SYSTEM_ERROR;
  if (c.call_fails) {
    lift_.continue_wait_point = [](int, lsc::ContinueUseLiftWaitPointRsp *) {
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "lift system down");
      };
  }
  GetWaitPoint();
  const int64_t end = link_->WaitPointValidUntil();
  const auto & slot = link_->Requests().continue_use_lift_wait_point;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
    ASSERT_TRUE(WaitUntil([&] {return slot.ReplyTime() != -1 &&
        slot.Result() == task_center::LIFT_RESULT_NONE;})) << n;
    EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), n);
    EXPECT_EQ(link_->WaitPointValidUntil(), end);  // not extended
    // Not again at once: no resend storm.
    EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
    EXPECT_EQ(slot.Result(), task_center::LIFT_RESULT_NONE);
    clock_->Advance(std::chrono::seconds(task_center::kRefusedRenewalRetrySec));
  }
  EXPECT_FALSE(link_->LeaseBroken());
  EXPECT_EQ(log_.Count("ErrorCode: 100500177, renew wait lift point refused, ret status code : 3"),
    c.call_fails ? 0u : 3u);
  EXPECT_EQ(log_.Count("ErrorCode: 100500135"), 0u);
  clock_->Advance(std::chrono::seconds(200));  // the lease has ended
  EXPECT_FALSE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  EXPECT_EQ(link_->WaitPointValidUntil(), -1);
  EXPECT_EQ(log_.Count("ErrorCode: 100500133, wait lift point invalid, task failed"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedRenewalTable, ::testing::Values(
    FailedRenewal{"Refused", false},
    FailedRenewal{"CallFails", true}),
  [](const ::testing::TestParamInfo<FailedRenewal> & info) {return std::string(info.param.name);});

TEST_F(LiftRideLinkTest, RenewalAcceptedAfterARefusalExtendsTheLease)
{
  lease_seconds_ = 100;
  renew_status_ = lsc::LIFT_SYSTEM_ERROR;
  GetWaitPoint();
  const int64_t end = link_->WaitPointValidUntil();
  const auto & slot = link_->Requests().continue_use_lift_wait_point;
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  ASSERT_TRUE(WaitUntil([&] {return slot.ReplyTime() != -1;}));
  renew_status_ = lsc::SUCCESS;
  clock_->Advance(std::chrono::seconds(task_center::kRefusedRenewalRetrySec));
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  ASSERT_TRUE(WaitUntil([&] {return link_->WaitPointValidUntil() > end + 150;}));
  EXPECT_EQ(slot.ReplyTime(), -1);
  EXPECT_EQ(lift_.Count("ContinueUseLiftWaitPoint"), 2);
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

// The renewal of WP1 answered with WP2 breaks the ride; its end gives back the point the ride
// held, not only the one the answer named, so WP1 does not stay reserved for nobody.
TEST_F(LiftRideLinkTest, RenewalNamingAnotherPointGivesBackThePointTheRideHeld)
{
  lease_seconds_ = 100;
  renew_id_ = "WP2";
  GetWaitPoint();
  EXPECT_TRUE(link_->CheckValid(LiftLease::kWaitPoint, 120));
  ASSERT_TRUE(WaitUntil([&] {return link_->LeaseBroken();}));
  ASSERT_TRUE(WaitUntil([&] {
      return link_->Requests().continue_use_lift_wait_point.Result() !=
             task_center::LIFT_RESULT_WAITING;
    }));
  link_->AbandonLeases();  // the broken ride ends
  link_.reset();
  auto held_point_given = [&] {
      const auto given = lift_.GivenBack();
      return std::find(given.begin(), given.end(), "robot-1 wait point WP1") != given.end();
    };
  EXPECT_TRUE(WaitUntil(held_point_given, 5s))
    << "given back: " << (lift_.GivenBack().empty() ? "nothing" : lift_.GivenBack().front());
}

// Two rides in a row of one robot: the first ride's lift request is answered only after that
// ride went and the next ride was granted the same lift. Giving the late grant back names the
// robot and the lift, which is the lease the second ride now holds: the lift system frees the
// car under the riding robot.
TEST_F(LiftRideLinkTest, LateGrantOfTheLastRideDoesNotGiveAwayTheNextRidesLift)
{
  std::promise<void> first_asked;
  std::promise<void> answer_first;
  std::shared_future<void> answer = answer_first.get_future().share();
  lift_.get_lift = [&first_asked, answer](int n, lsc::GetLiftRsp * reply) {
      if (n == 1) {
        first_asked.set_value();
        answer.wait_for(std::chrono::seconds(5));
      }
      reply->set_lift_id("L1");
      reply->set_reflush_time(static_cast<int32_t>(WallSeconds()));
      reply->set_remain_valid_time(300);
      return grpc::Status::OK;
    };
  lsc::GetLiftReq request;
  request.set_robot_id("robot-1");  // as every ride of this robot asks
  link_->Send(link_->Requests().get_lift, &LiftSystemClient::GetLift, request);
  ASSERT_EQ(std::future_status::ready, first_asked.get_future().wait_for(10s));
  link_->AbandonLeases();  // the first ride is cancelled and goes
  link_.reset();
  auto next = std::make_unique<LiftRideLink>("robot-1", clock_);
  next->Attach(client_);
  auto & slot = next->Requests().get_lift;
  next->Send(slot, &LiftSystemClient::GetLift, request);
  ASSERT_TRUE(WaitUntil([&] {return slot.Result() == task_center::LIFT_RESULT_SUCCESS;}));
  ASSERT_EQ("L1", next->LiftId());
  const auto given_before = lift_.GivenBack();
  answer_first.set_value();
  // The late answer and whatever it started have reached the lift system.
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0u;}));
  EXPECT_EQ(given_before, lift_.GivenBack()) << "the riding robot's lift L1 was given back";
  EXPECT_NE(-1, next->LiftValidUntil());
  next.reset();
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
  auto & get_lift = link_->Requests().get_lift;
  link_->Send(get_lift, &LiftSystemClient::GetLift, lsc::GetLiftReq());
  ASSERT_TRUE(WaitUntil([&] {return get_lift.ReplyTime() != -1;}));
  EXPECT_EQ(get_lift.Result(), task_center::LIFT_RESULT_NONE);
  EXPECT_EQ(log_.Count("get lift failed"), 0u);

  order_status_ = lsc::ORDER_IN_QUEUE;
  auto & order = link_->Requests().order_lift;
  link_->Send(order, &LiftSystemClient::OrderLift, lsc::OrderLiftReq());
  ASSERT_TRUE(WaitUntil([&] {return order.Result() == task_center::LIFT_RESULT_FAILED;}));
  EXPECT_EQ(order.Reply().status_code(), lsc::ORDER_IN_QUEUE);
  EXPECT_EQ(log_.Count("ErrorCode: 100500138, call lift failed, ret status code : 1"), 1u);

  order_status_ = lsc::SUCCESS;
  link_->Resend(order, &LiftSystemClient::OrderLift);
  ASSERT_TRUE(WaitUntil([&] {return order.Result() == task_center::LIFT_RESULT_SUCCESS;}));
  EXPECT_EQ(link_->Requests().get_lift_device_info.Reply().current_floor(), 3);
}

TEST_F(LiftRideLinkTest, LeasesStillValidAreGivenBackOnce)
{
  GetWaitPoint();
  GetLift();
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
      return link_->Requests().end_take_lift.Result() == task_center::LIFT_RESULT_SUCCESS;
    }));
  EXPECT_TRUE(link_->EndOnceTakeLift());  // answered: reset for the next one
  EXPECT_EQ(link_->Requests().end_take_lift.Result(), task_center::LIFT_RESULT_NONE);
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
  link_->Send(link_->Requests().get_lift, &LiftSystemClient::GetLift, lsc::GetLiftReq());
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  link_.reset();
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0;}));
  EXPECT_GE(log_.Count("lift control observer is nullptr"), 1u);
}

// A slot forgotten while its answer is on the way drops that answer and starts afresh.
TEST_F(LiftRideLinkTest, AnswerAskedForBeforeTheSlotWasForgottenIsDropped)
{
  lift_.arrived = [](int n, lsc::GetLiftArrivedInfoRsp * reply) {
      reply->set_lift_status(n == 1 ? lsc::ARRIVE_START_FLOOR : lsc::WAIT_ARRIVE_START_FLOOR);
      return grpc::Status::OK;
    };
  auto & slot = link_->Requests().get_lift_arrived_info;
  lift_.gate.Close();
  link_->Send(slot, &LiftSystemClient::GetLiftArrivedInfo, lsc::GetLiftArrivedInfoReq());
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  link_->Forget(slot);
  EXPECT_EQ(slot.Result(), task_center::LIFT_RESULT_NONE);
  EXPECT_EQ(slot.ReplyTime(), -1);
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0;}));
  EXPECT_EQ(slot.Result(), task_center::LIFT_RESULT_NONE);  // the car that was there is gone
  EXPECT_EQ(slot.ReplyTime(), -1);
  link_->Send(slot, &LiftSystemClient::GetLiftArrivedInfo, lsc::GetLiftArrivedInfoReq());
  ASSERT_TRUE(WaitUntil([&] {return slot.Result() == task_center::LIFT_RESULT_SUCCESS;}));
  EXPECT_EQ(slot.Reply().lift_status(), lsc::WAIT_ARRIVE_START_FLOOR);
}

// A lift or waiting point granted after its ride went (cancelled and deleted) is given back
// by the client, which outlives the ride: nobody else could, and it would stay reserved for
// the whole lease.
TEST_F(LiftRideLinkTest, GrantThatLandsAfterTheLinkWentIsGivenBack)
{
  lift_.gate.Close();
  lsc::GetTakeLiftWaitPointReq wait_point;
  wait_point.set_robot_id("robot-1");
  link_->Send(link_->Requests().get_take_lift_wait_point, &LiftSystemClient::GetTakeLiftWaitPoint,
    wait_point);
  lsc::GetLiftReq lift;
  lift.set_robot_id("robot-1");
  link_->Send(link_->Requests().get_lift, &LiftSystemClient::GetLift, lift);
  ASSERT_TRUE(lift_.gate.WaitHeld(2, 10s));
  link_->AbandonLeases();  // the ride's own end: nothing held yet
  link_.reset();
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return lift_.GivenBack().size() == 2u;}));
  std::vector<std::string> given = lift_.GivenBack();
  std::sort(given.begin(), given.end());
  EXPECT_EQ(given, (std::vector<std::string>{"robot-1 lift L1", "robot-1 wait point WP1"}));
}

// A lift call that fails on its deadline may have been granted all the same (a slow lift
// system): the lift the ride asked for is given back, not left reserved until its lease lapses.
TEST_F(LiftRideLinkTest, ALiftAskedForWhoseCallPassedItsDeadlineIsGivenBack)
{
  const auto quick = AskForL1ThatTheLiftSystemHolds();
  auto & slot = link_->Requests().get_lift;
  ASSERT_TRUE(WaitUntil([&] {return slot.Result() == task_center::LIFT_RESULT_FAILED;}, 10s));
  lift_.get_lift_gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return lift_.GivenBack().size() == 1u;}));
  EXPECT_EQ(lift_.GivenBack(), (std::vector<std::string>{"robot-1 lift L1"}));
  link_.reset();
  quick->Shutdown();
}

// The ride goes (cancelled and deleted) while its lift call is still out; the call then fails on
// its deadline although the lift system may have granted it. Nobody asks for that lift any
// more: it is given back all the same, not left reserved until its lease lapses.
TEST_F(LiftRideLinkTest, ALiftAskedForByARideThatWentBeforeTheCallsDeadlineIsGivenBack)
{
  const auto quick = AskForL1ThatTheLiftSystemHolds();
  ASSERT_TRUE(lift_.get_lift_gate.WaitHeld(1, 10s));
  link_.reset();
  // The call's deadline passes with nobody listening.
  ASSERT_TRUE(WaitUntil([&] {return quick->CallsInFlight() == 0u;}, 10s));
  lift_.get_lift_gate.Open();
  EXPECT_TRUE(WaitUntil([&] {return lift_.GivenBack().size() == 1u;}, 5s));
  EXPECT_EQ(lift_.GivenBack(), (std::vector<std::string>{"robot-1 lift L1"}));
  quick->Shutdown();
}

// A lift granted while the link still listens but after the ride gave its leases back is
// returned when the link goes.
TEST_F(LiftRideLinkTest, GrantTakenAfterTheLeasesWereGivenBackIsReturnedWithTheLink)
{
  link_->AbandonLeases();
  GetLift();
  link_.reset();
  ASSERT_TRUE(WaitUntil([&] {return lift_.GivenBack().size() == 1u;}));
  EXPECT_EQ(lift_.GivenBack(), (std::vector<std::string>{"robot-1 lift L1"}));
}

// A renewal the lift system granted that no living asker counts is given back: one answered
// after the lease it renews had run out on the ride's clock, one answered after the ride gave
// its leases back and went. The renewal reserved the place again, for nobody.
enum class LateRenewal {kAfterTheLeaseEnded, kAfterTheRideWent};

struct RenewalCase
{
  const char * name;
  LiftLease lease;
  LateRenewal when;
  const char * given_back;
};

std::ostream & operator<<(std::ostream & out, const RenewalCase & c) {return out << c.name;}

class LateRenewalCases : public LiftRideLinkTest,
  public ::testing::WithParamInterface<RenewalCase> {};

TEST_P(LateRenewalCases, RenewalNobodyCountsIsGivenBack)
{
  const RenewalCase & c = GetParam();
  lift_.continue_lift = [](int, lsc::ContinueUseLiftRsp * reply) {
      reply->set_lift_id("L1");
      reply->set_reflush_time(static_cast<int32_t>(WallSeconds()));
      reply->set_remain_valid_time(300);
      return grpc::Status::OK;
    };
  lease_seconds_ = 100;
  const bool lift = c.lease == LiftLease::kLift;
  if (lift) {
    GetLift();
  } else {
    GetWaitPoint();
  }
  lift_.gate.Close();
  EXPECT_TRUE(link_->CheckValid(c.lease, 120));  // the renewal goes out and is held
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  if (c.when == LateRenewal::kAfterTheLeaseEnded) {
    // One second past the lease's end on the ride's clock: the lease ran from the grant's wall
    // time, while the ride's clock stood still for however long the grant took to come.
    const int64_t end = lift ? link_->LiftValidUntil() : link_->WaitPointValidUntil();
    clock_->Advance(std::chrono::seconds(end - link_->Now() + 1));
  } else {
    link_->AbandonLeases();  // the ride's end gives back what it holds
    ASSERT_TRUE(WaitUntil([&] {return lift_.GivenBack().size() == 1u;}));
    link_.reset();
  }
  const size_t given_before = lift_.GivenBack().size();
  lift_.gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return lift_.GivenBack().size() == given_before + 1;}));
  EXPECT_EQ(c.given_back, lift_.GivenBack().back());
  if (link_) {
    // The give-back goes out before the renewal's failure is stored.
    const auto renewal = [&] {
        return lift ? link_->Requests().continue_use_lift.Result() :
               link_->Requests().continue_use_lift_wait_point.Result();
      };
    EXPECT_TRUE(WaitUntil([&] {return renewal() == task_center::LIFT_RESULT_FAILED;}))
      << renewal();
    EXPECT_EQ(-1, lift ? link_->LiftValidUntil() : link_->WaitPointValidUntil());
  }
}

INSTANTIATE_TEST_SUITE_P(Renewals, LateRenewalCases, ::testing::Values(
    RenewalCase{"WaitPointAfterTheLeaseEnded", LiftLease::kWaitPoint,
      LateRenewal::kAfterTheLeaseEnded, "robot-1 wait point WP1"},
    RenewalCase{"LiftAfterTheLeaseEnded", LiftLease::kLift, LateRenewal::kAfterTheLeaseEnded,
      "robot-1 lift L1"},
    RenewalCase{"WaitPointAfterTheRideWent", LiftLease::kWaitPoint,
      LateRenewal::kAfterTheRideWent, "robot-1 wait point WP1"},
    RenewalCase{"LiftAfterTheRideWent", LiftLease::kLift, LateRenewal::kAfterTheRideWent,
      "robot-1 lift L1"}),
  [](const ::testing::TestParamInfo<RenewalCase> & info) {return std::string(info.param.name);});

// Grants are checked where they enter: one that did not parse, names nothing or carries a point
// that is no pose is a failed request, and one whose id could be read is given back.
struct GrantCase
{
  const char * name;
  std::function<void(lsc::GetLiftRsp *)> spoil_lift;
  std::function<void(lsc::GetTakeLiftWaitPointRsp *)> spoil_wait_point;
  std::vector<std::string> given_back;
};

std::ostream & operator<<(std::ostream & out, const GrantCase & c) {return out << c.name;}

// The script's answer with `spoil` applied to it; the script itself when there is nothing to spoil.
template <class Reply>
velkaron_test::ScriptedLiftService::Script<Reply> Spoiled(
  velkaron_test::ScriptedLiftService::Script<Reply> script, std::function<void(Reply *)> spoil)
{
  if (!spoil) {
    return script;
  }
  return [script, spoil](int n, Reply * reply) {
           const grpc::Status status = script(n, reply);
           spoil(reply);
           return status;
         };
}

class LiftGrantCases : public LiftRideLinkTest, public ::testing::WithParamInterface<GrantCase>
{
};

TEST_P(LiftGrantCases, GrantThatCannotBeTakenFailsItsRequest)
{
  const GrantCase & c = GetParam();
  lift_.get_lift = Spoiled(lift_.get_lift, c.spoil_lift);
  lift_.wait_point = Spoiled(lift_.wait_point, c.spoil_wait_point);
  auto & lift_slot = link_->Requests().get_lift;
  auto & wait_slot = link_->Requests().get_take_lift_wait_point;
  lsc::GetLiftReq lift;
  lift.set_robot_id("robot-1");
  link_->Send(lift_slot, &LiftSystemClient::GetLift, lift);
  lsc::GetTakeLiftWaitPointReq wait_point;
  wait_point.set_robot_id("robot-1");
  link_->Send(wait_slot, &LiftSystemClient::GetTakeLiftWaitPoint, wait_point);
  const auto answered = [](int result) {
      return result == task_center::LIFT_RESULT_SUCCESS || result == task_center::LIFT_RESULT_FAILED;
    };
  ASSERT_TRUE(WaitUntil([&] {return answered(lift_slot.Result()) && answered(wait_slot.Result());}));
  EXPECT_EQ(lift_slot.Result(), c.spoil_lift ? task_center::LIFT_RESULT_FAILED :
    task_center::LIFT_RESULT_SUCCESS);
  EXPECT_EQ(wait_slot.Result(), c.spoil_wait_point ? task_center::LIFT_RESULT_FAILED :
    task_center::LIFT_RESULT_SUCCESS);
  if (c.spoil_lift) {
    EXPECT_EQ(link_->LiftValidUntil(), -1);
    EXPECT_TRUE(link_->LiftId().empty());
  }
  if (c.spoil_wait_point) {
    EXPECT_EQ(link_->WaitPointValidUntil(), -1);
    EXPECT_TRUE(link_->WaitPointId().empty());
  }
  link_->AbandonLeases();
  ASSERT_TRUE(WaitUntil([&] {return client_->CallsInFlight() == 0;}));
  // What the ride held is given back by the ride; what it refused, by the link at once.
  std::vector<std::string> expected = c.given_back;
  if (!c.spoil_lift) {
    expected.push_back("robot-1 lift L1");
  }
  if (!c.spoil_wait_point) {
    expected.push_back("robot-1 wait point WP1");
  }
  std::vector<std::string> given = lift_.GivenBack();
  std::sort(given.begin(), given.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(given, expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Replies, LiftGrantCases, ::testing::Values(
    GrantCase{"Plain", nullptr, nullptr, {}},
    GrantCase{"LiftIdNotUtf8", [](lsc::GetLiftRsp * r) {r->set_lift_id("L\xff" "1");}, nullptr, {}},
    GrantCase{"NoLiftId", [](lsc::GetLiftRsp * r) {r->clear_lift_id();}, nullptr, {}},
    GrantCase{"TakePointXNaN", [](lsc::GetLiftRsp * r) {
        r->mutable_take_lift_point_set()->mutable_tar_map_take_lift_p()->set_x(kNaN);
      }, nullptr, {"robot-1 lift L1"}},
    GrantCase{"WaitPointYFarOff", [](lsc::GetLiftRsp * r) {
        r->mutable_take_lift_point_set()->mutable_cur_map_wait_lift_p()->set_y(1.0e30);
      }, nullptr, {"robot-1 lift L1"}},
    GrantCase{"WaitPointIdNotUtf8", nullptr,
      [](lsc::GetTakeLiftWaitPointRsp * r) {r->set_lift_wait_point_id("\xc3");}, {}},
    GrantCase{"LiftWaitPointYawNaN", nullptr, [](lsc::GetTakeLiftWaitPointRsp * r) {
        r->mutable_lift_wait_point()->set_yaw(kNaN);
      }, {"robot-1 wait point WP1"}}),
  [](const ::testing::TestParamInfo<GrantCase> & info) {return std::string(info.param.name);});

}  // namespace
