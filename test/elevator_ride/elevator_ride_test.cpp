// A whole elevator ride through "do_task" (9/601) against a scripted lift server on 127.0.0.1, a
// scripted planner, and the localization-mode and map-load services; the target floor's map
// files lie in the test's map directory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nav2_msgs/srv/load_map.hpp>
#include <velkaron_localization_ros_msgs/srv/localization_mode.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "map_files/map_dir_fixture.h"
#include "support/clock/manual_clock.h"
#include "robot/task_center.pb.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "task_center/map_id_holder.h"
#include "task_center/param_manager.h"
#include "task_center/task/goal_registry.h"
#include "task_center/task/take_elevator_task.h"

namespace elevator_ride_test
{
namespace
{

using namespace std::chrono_literals;
using Planner = velkaron_protocol::action::Planner;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using LocalizationMode = velkaron_localization_ros_msgs::srv::LocalizationMode;
using LoadMap = nav2_msgs::srv::LoadMap;
using velkaron_test::WaitUntil;
namespace lsc = lift_system_cloud;

int32_t WallSeconds()
{
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
           std::chrono::system_clock::now().time_since_epoch()).count());
}

velkaron_test::Bytes Ride(const std::string & origin, const std::string & target)
{
  task_center::TakeElevatorInfo info;
  info.set_origin_map_str(origin);
  info.set_target_map_str(target);
  return velkaron_test::ToBytes(info);
}

class ElevatorRideTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    for (const char * map : {"floor1", "floor2"}) {
      map_files_test::WriteHeldMap(map);
    }
    task_center::CurrentMapId.Set("floor1");
    lift_.ScriptPlainRide();
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&lift_);
    task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
        common_util::GrpcChannelSettings{server_->Address(), "", true},
        [] {return std::chrono::seconds(10);}));

    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kSucceed;
    script.result.state = 1;
    script.result_delay = 50ms;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
    localization_ = std::make_unique<velkaron_test::ScriptedService<LocalizationMode>>(
      node_, "localization_mode");
    LoadMap::Response loaded;
    loaded.result = LoadMap::Response::RESULT_SUCCESS;
    load_map_ = std::make_unique<velkaron_test::ScriptedService<LoadMap>>(
      node_, "/map_server/load_map");
    load_map_->Answer(loaded);
    init_poses_ = std::make_unique<
      velkaron_test::TopicRecorder<velkaron_protocol::msg::LocalizationMapAndPose>>(
      node_, "localization_map_and_pose");

    settings_.Set(&task_center::ParamManager::get_lift_status_freq, 0);
    settings_.Set(&task_center::ParamManager::open_door_freq, 0);
    settings_.Set(&task_center::ParamManager::take_lift_wait_switch_map_time, 0);
    settings_.Set(&task_center::ParamManager::get_lift_dev_info_interval, 0);
    PaceScheduler();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    DoTaskTest::TearDown();
    planner_.reset();
    task_center::LiftSystemClient::SetInstance(nullptr);
  }

  // Mode field of each goal the planner received.
  std::vector<int32_t> GoalModes() const
  {
    std::vector<int32_t> modes;
    for (const auto & goal : planner_->Goals()) {
      modes.push_back(goal.mode);
    }
    return modes;
  }

  velkaron_test::ScopedFakeRobotState robot_;
  velkaron_test::ScriptedLiftService lift_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<velkaron_test::ScriptedService<LocalizationMode>> localization_;
  std::unique_ptr<velkaron_test::ScriptedService<LoadMap>> load_map_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::LocalizationMapAndPose>>
  init_poses_;
};

TEST_F(ElevatorRideTest, WholeRideEndsOnTheTargetFloorsMap)
{
  const auto response = Call(9, 601, Ride("floor1", "floor2"));
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success!", response.message);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_EQ("floor2", task_center::CurrentMapId.Get());

  // Waiting point, lift's waiting point, into the car, out of the car.
  EXPECT_EQ((std::vector<int32_t>{0, 0, 100, 101}), GoalModes());
  // The last requests are sent as the ride ends; wait until the server has all it counts.
  ASSERT_TRUE(WaitUntil([this] {
      return lift_.Count("AbandonLift") == 1 && lift_.Count("OperateLiftDoor(close)") == 2 &&
             lift_.Count("EndTakeLift") == 1;
    }));
  const auto calls = lift_.Calls();
  auto count = [&calls](const std::string & m) {
      return std::count(calls.begin(), calls.end(), m);
    };
  EXPECT_EQ(1, count("GetTakeLiftWaitPoint"));
  EXPECT_EQ(1, count("GetLift"));
  EXPECT_EQ(1, count("AbandonLiftWaitPoint"));
  EXPECT_EQ(1, count("OrderLift"));
  EXPECT_GE(count("OperateLiftDoor(open)"), 1);
  EXPECT_EQ(2, count("OperateLiftDoor(close)"));
  EXPECT_EQ(1, count("EndTakeLift"));

  // The door closed on a robot inside the car, then again once it had left.
  std::vector<bool> closes_in_lift;
  for (const auto & door : lift_.DoorRequests()) {
    if (!door.open_door()) {
      closes_in_lift.push_back(door.robot_in_lift());
    }
  }
  EXPECT_EQ((std::vector<bool>{true, false}), closes_in_lift);

  // Localization at the lift, then normal again; the target floor's map loaded.
  const auto modes = localization_->Requests();
  ASSERT_EQ(2u, modes.size());
  EXPECT_EQ(1, modes[0].mode);
  EXPECT_EQ(0, modes[1].mode);
  ASSERT_EQ(1u, load_map_->Requests().size());
  EXPECT_NE(std::string::npos, load_map_->Requests()[0].map_url.find("floor2/map.yaml"));
  ASSERT_TRUE(init_poses_->WaitForMessage(
      [](const velkaron_protocol::msg::LocalizationMapAndPose & msg) {
        return msg.map_path.find("floor2/map.pbstream") != std::string::npos;
      }));
  const auto init = init_poses_->Messages().back();
  EXPECT_NEAR(3.0, init.pose.pose.position.x, 1e-9);
  EXPECT_NEAR(5.0, init.pose.pose.position.y, 1e-9);
  EXPECT_NEAR(std::sin(0.5), init.pose.pose.orientation.z, 1e-9);
  EXPECT_DOUBLE_EQ(0.25, init.pose.covariance[0]);
  EXPECT_DOUBLE_EQ(0.06853891945200942, init.pose.covariance[35]);
}

TEST_F(ElevatorRideTest, RefusedRequestLeavesTheLiftClientAlone)
{
  const auto empty = Call(9, 601);
  EXPECT_EQ(10007, empty.code);
  EXPECT_EQ("Request take elevator data is empty", empty.message);
  const auto garbage = Call(9, 601, velkaron_test::Bytes{0xff, 0xff, 0xff});
  EXPECT_EQ(10006, garbage.code);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_TRUE(lift_.Calls().empty());
}

// The ride's origin names the floor whose lift points the robot drives to on the map it is
// localized on: an origin that is not the robot's map (or none) is refused where the request
// enters, as an unknown target is, before the lift system is asked for anything.
TEST_F(ElevatorRideTest, OriginThatIsNotTheRobotsMapIsRefusedBeforeTheLiftIsAsked)
{
  for (const char * origin : {"floor2", ""}) {
    SCOPED_TRACE(origin);
    const auto response = Call(9, 601, Ride(origin, "floor1"));
    EXPECT_NE(0, response.code) << response.message;
    EXPECT_EQ(0u, QueueSize());
    EXPECT_TRUE(lift_.Calls().empty());
  }
}

// A ride whose target is the floor the robot is already on has nowhere to go: refused where the
// request enters, before a car is ordered and entered for nothing.
TEST_F(ElevatorRideTest, TargetThatIsTheRobotsOwnMapIsRefusedBeforeTheLiftIsAsked)
{
  const auto response = Call(9, 601, Ride("floor1", "floor1"));
  EXPECT_NE(0, response.code) << response.message;
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  EXPECT_TRUE(lift_.Calls().empty());
}

TEST_F(ElevatorRideTest, QueuedOrderIsRetriedAndGivenUpInTime)
{
  lift_.order_lift = [](int, lsc::OrderLiftRsp * r) {
      r->set_status_code(lsc::ORDER_IN_QUEUE);
      return grpc::Status::OK;
    };
  settings_.Set(&task_center::ParamManager::lift_lack_info_reorder_space, 3);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_GE(lift_.Count("OrderLift"), 2);
  EXPECT_EQ(1u, log.Count("lift order queued for"));
  // Each answer reported once by the reply and once by the step, not once per cycle.
  EXPECT_EQ(2u * lift_.Count("OrderLift"), log.Count("ErrorCode: 100500138, "));
  // The ride gave back what it held and did not switch maps.
  EXPECT_EQ("floor1", task_center::CurrentMapId.Get());
  EXPECT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLift") == 1;}));
}

TEST_F(ElevatorRideTest, MissingPointInTheLiftReplyIsNotDrivenTo)
{
  lift_.get_lift = [](int, lsc::GetLiftRsp * r) {
      r->set_lift_id("L1");  // no take-lift points
      r->set_reflush_time(WallSeconds());
      r->set_remain_valid_time(300);
      return grpc::Status::OK;
    };
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_EQ((std::vector<int32_t>{0}), GoalModes());  // only the first waiting point
  EXPECT_GE(log.Count("lift point missing"), 1u);
}

// The car cannot be entered (the planner aborts the move in with error 100): the robot backs
// out, ends that use of the lift, lets the car go, orders it again and then rides. The car
// leaves meanwhile: on the second approach the ride waits for it instead of driving in on what
// the lift said before the new order.
TEST_F(ElevatorRideTest, CarThatCannotBeEnteredIsLeftAndOrderedAgain)
{
  std::atomic<int> car{lsc::ARRIVE_START_FLOOR};
  lift_.arrived = [&car](int, lsc::GetLiftArrivedInfoRsp * r) {
      r->set_lift_status(static_cast<lsc::LiftStatus>(car.load()));
      return grpc::Status::OK;
    };
  lift_.device_info = [](int, lsc::GetLiftDeviceInfoRsp * r) {
      r->set_current_floor(7);  // the car has left the robot's floor
      return grpc::Status::OK;
    };
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(script);
  Planner::Result arrived;
  arrived.state = 1;
  Planner::Result blocked;
  blocked.errnum = 100;
  // Ends the n-th goal once the planner executes it.
  auto finish = [this](size_t n, bool succeed, const Planner::Result & result) {
      ASSERT_TRUE(WaitUntil([this, n] {return planner_->Handles().size() >= n;}, 20s)) << n;
      if (succeed) {
        planner_->SucceedAll(result);
      } else {
        planner_->AbortAll(result);
      }
    };

  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  finish(1, true, arrived);    // the waiting point
  finish(2, true, arrived);    // the lift's waiting point
  finish(3, false, blocked);   // into the car: blocked
  car = lsc::WAIT_ARRIVE_START_FLOOR;
  finish(4, true, arrived);    // backed out
  finish(5, true, arrived);    // the lift's waiting point again
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("OrderLift") == 2;}, 20s));
  const int polls = lift_.Count("GetLiftArrivedInfo");
  ASSERT_TRUE(WaitUntil([&] {
      return lift_.Count("GetLiftArrivedInfo") >= polls + 2 || planner_->Goals().size() > 5;
    }, 20s));
  EXPECT_EQ(5u, planner_->Goals().size());  // not into a car that is away
  car = lsc::ARRIVE_START_FLOOR;
  finish(6, true, arrived);    // into the car
  car = lsc::ARRIVE_TARGET_FLOOR;
  finish(7, true, arrived);    // out on the target floor
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_EQ((std::vector<int32_t>{0, 0, 100, 101, 0, 100, 101}), GoalModes());
  EXPECT_EQ(2, lift_.Count("OrderLift"));
  EXPECT_EQ("floor2", task_center::CurrentMapId.Get());
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLift") == 1;}));
  // Once when the car was given up, once at the end of the ride.
  EXPECT_TRUE(WaitUntil([this] {return lift_.Count("EndTakeLift") == 2;}));
  // The localization mode was switched for each approach and back once.
  const auto modes = localization_->Requests();
  ASSERT_EQ(3u, modes.size());
  EXPECT_EQ(0, modes.back().mode);
}

// The planner reports the move into the car as begun (feedback), but the robot is not in its
// place yet: the door is held open, and closed only once the move has succeeded.
TEST_F(ElevatorRideTest, DoorClosesOnlyOnARobotInsideTheCar)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.feedback.push_back(Planner::Feedback());
  planner_->SetScript(script);
  Planner::Result arrived;
  arrived.state = 1;
  auto finish = [this, &arrived](size_t n) {
      ASSERT_TRUE(WaitUntil([this, n] {return planner_->Handles().size() >= n;}, 20s)) << n;
      planner_->SucceedAll(arrived);
    };
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  finish(1);
  finish(2);
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() >= 3;}, 20s));
  auto step = [this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      auto * ride = dynamic_cast<task_center::TakeElevatorTask *>(center_->current_task_);
      return ride ? ride->CurrentStep() : -1;
    };
  // The scripted feedback may come before the ride knows its goal: sent again until it counts.
  ASSERT_TRUE(WaitUntil([&] {
      planner_->PublishFeedback(Planner::Feedback());
      return step() == task_center::TakeElevatorTask::kCloseDoor;
    }));
  const int opens = lift_.Count("OperateLiftDoor(open)");
  ASSERT_TRUE(WaitUntil([&] {return lift_.Count("OperateLiftDoor(open)") >= opens + 3;}));
  EXPECT_EQ(0, lift_.Count("OperateLiftDoor(close)"));
  for (const auto & door : lift_.DoorRequests()) {
    EXPECT_TRUE(door.open_door());
  }
  finish(3);
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("OperateLiftDoor(close)") == 1;}));
  for (const auto & door : lift_.DoorRequests()) {
    if (!door.open_door()) {
      EXPECT_TRUE(door.robot_in_lift());
    }
  }
}

// An exception report stops the robot during the ride: neither the entry into the car, nor the
// way out, nor the ride's end lets it move again; the operator's resume does.
TEST_F(ElevatorRideTest, ExceptionStopHoldsThroughTheRide)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(script);
  Planner::Result arrived;
  arrived.state = 1;
  auto finish = [this, &arrived](size_t n) {
      ASSERT_TRUE(WaitUntil([this, n] {return planner_->Handles().size() >= n;}, 20s)) << n;
      planner_->SucceedAll(arrived);
    };
  auto step = [this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      auto * ride = dynamic_cast<task_center::TakeElevatorTask *>(center_->current_task_);
      return ride ? ride->CurrentStep() : -1;
    };
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  finish(1);
  finish(2);
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() >= 3;}, 20s));
  EXPECT_FLOAT_EQ(0.8f, (*robot_).effective_speed.load());  // slowly into the car
  (*robot_).StopRobot(common_util::NextTimeOrder());  // an exception report's stop
  // The entry has begun; sent until the ride, which may not know its goal yet, counts it.
  ASSERT_TRUE(WaitUntil([&] {
      planner_->PublishFeedback(Planner::Feedback());
      return step() == task_center::TakeElevatorTask::kCloseDoor;
    }));
  EXPECT_EQ(0.0, (*robot_).effective_speed.load());
  finish(3);
  ASSERT_TRUE(WaitUntil([&] {return step() == task_center::TakeElevatorTask::kOut;}, 20s));
  EXPECT_EQ(0.0, (*robot_).effective_speed.load());
  finish(4);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  EXPECT_EQ(0.0, (*robot_).effective_speed.load());
  // The base was written by the request that started the ride (the operator's resume) and by
  // the exception report, never by the ride.
  EXPECT_EQ((std::vector<double>{1.0, 0.0}), (*robot_).Speeds());
  (*robot_).LiftStopBefore(common_util::NextTimeOrder());  // a later resume
  EXPECT_EQ(1.0, (*robot_).effective_speed.load());
}

// The planner takes 3 s to answer a cancel: the ride waits for it as long as its own limit
// (10 s), not the 2 s of a plain move.
TEST_F(ElevatorRideTest, CancelWaitsForTheRidesOwnLimit)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_response_delay = 3s;
  planner_->SetScript(script);
  Planner::Result arrived;
  arrived.state = 1;
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  for (size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(WaitUntil([this, n] {return planner_->Handles().size() >= n;}, 20s)) << n;
    planner_->SucceedAll(arrived);
  }
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() >= 3;}, 20s));
  velkaron_test::LogCapture log;
  std::string id;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    auto * ride = dynamic_cast<task_center::TakeElevatorTask *>(center_->current_task_);
    ASSERT_NE(nullptr, ride);
    id = ride->task_id_;
    EXPECT_TRUE(ride->DoCancel());
  }
  // The cancel was taken, not given up: the ride ends cancelled once its move has ended, with
  // no second cancel and no failed stop.
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  std::string last_change;
  for (const auto & line : log.All()) {
    if (line.find(id + " Change task status") != std::string::npos) {
      last_change = line;
    }
  }
  EXPECT_NE(std::string::npos, last_change.find("new status : 8 ")) << last_change;
  EXPECT_EQ(1u, planner_->CancelRequestCount());
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, "));
}

// The localization on the new floor starts from the target floor's boarding point moved by the
// planner's account of the move into the car: neither may hand it a pose that is no pose.
struct SwitchMapCase
{
  const char * name;
  double take_x;
  double take_y;
  double offset_x;
  double offset_qz;
};

std::ostream & operator<<(std::ostream & out, const SwitchMapCase & c) {return out << c.name;}

class ElevatorSwitchMapTest
  : public ElevatorRideTest, public ::testing::WithParamInterface<SwitchMapCase>
{
};

TEST_P(ElevatorSwitchMapTest, StartPoseOnTheNewFloorIsAPose)
{
  const SwitchMapCase & c = GetParam();
  const auto plain = lift_.get_lift;
  lift_.get_lift = [plain, c](int n, lsc::GetLiftRsp * r) {
      const grpc::Status status = plain(n, r);
      r->mutable_take_lift_point_set()->mutable_tar_map_take_lift_p()->set_x(c.take_x);
      r->mutable_take_lift_point_set()->mutable_tar_map_take_lift_p()->set_y(c.take_y);
      return status;
    };
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kSucceed;
  script.result.state = 1;
  script.result.offset_pose.pose.position.x = c.offset_x;
  script.result.offset_pose.pose.orientation.z = c.offset_qz;
  script.result.offset_pose.pose.orientation.w = 1.0;
  script.result_delay = 50ms;
  planner_->SetScript(script);
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_EQ("floor1", task_center::CurrentMapId.Get());
  for (const auto & init : init_poses_->Messages()) {
    ADD_FAILURE() << "start pose sent: " << init.pose.pose.position.x << ", "
                  << init.pose.pose.position.y;
  }
  // The lift is let go either way.
  EXPECT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLift") + lift_.Count("EndTakeLift") >= 1;}));
}

INSTANTIATE_TEST_SUITE_P(Poses, ElevatorSwitchMapTest, ::testing::Values(
    SwitchMapCase{"TakePointXNaN", std::numeric_limits<double>::quiet_NaN(), 5.0, 0.0, 0.0},
    SwitchMapCase{"TakePointYInfinite", 3.0, std::numeric_limits<double>::infinity(), 0.0, 0.0},
    SwitchMapCase{"OffsetXNaN", 3.0, 5.0, std::numeric_limits<double>::quiet_NaN(), 0.0},
    SwitchMapCase{"OffsetTurnNaN", 3.0, 5.0, 0.0, std::numeric_limits<double>::quiet_NaN()},
    // Each within the plane, their sum beyond it.
    SwitchMapCase{"MovedPointBeyondAnyMap", 9e4, 5.0, 9e4, 0.0}),
  [](const ::testing::TestParamInfo<SwitchMapCase> & info) {return std::string(info.param.name);});

// A planner that reports the move into the car without a turn (a zero orientation) has turned
// the robot by nothing: the ride still ends on the target floor, started from the moved point.
TEST_F(ElevatorRideTest, OffsetWithoutATurnStillEndsOnTheTargetFloor)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kSucceed;
  script.result.state = 1;
  script.result.offset_pose.pose.position.x = 0.5;
  script.result.offset_pose.pose.orientation.w = 0.0;
  script.result_delay = 50ms;
  planner_->SetScript(script);
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_EQ("floor2", task_center::CurrentMapId.Get());
  ASSERT_TRUE(init_poses_->WaitForMessage(
      [](const velkaron_protocol::msg::LocalizationMapAndPose & msg) {
        return msg.map_path.find("floor2/map.pbstream") != std::string::npos;
      }));
  EXPECT_NEAR(std::sin(0.5), init_poses_->Messages().back().pose.pose.orientation.z, 1e-9);
}

// A ride the test drives itself: one DoTask per cycle, as the scheduler would, on a manual clock.
class ElevatorClockTest : public ElevatorRideTest
{
protected:
  void SetUp() override
  {
    ElevatorRideTest::SetUp();
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    planner_->SetScript(script);
    arrived_.state = 1;
    ride_ = std::make_unique<task_center::TakeElevatorTask>("floor1", "floor2");
    ride_->SetClock(clock_);
    ride_now_ = ride_->Link().Now();
  }

  void TearDown() override
  {
    lift_.gate.Open();
    ride_.reset();
    ElevatorRideTest::TearDown();
  }

  bool Cycle()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return ride_->DoTask();
  }

  void Cycles(int n)
  {
    for (int i = 0; i < n; ++i) {
      Cycle();
    }
  }

  // Runs cycles at a scheduler's pace until `done` holds; false after 20 s.
  bool CycleUntil(const std::function<bool()> & done)
  {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      Cycle();
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  bool CycleToStep(int32_t step)
  {
    return CycleUntil([this, step] {return ride_->CurrentStep() == step;});
  }

  // Every lift call sent so far has reached the lift: answered, or held at a gate. The lift's
  // counts then hold every call made up to now, late arrivals included.
  bool EveryCallReachedTheLift()
  {
    const auto client = task_center::LiftSystemClient::InstanceIfCreated();
    return client && WaitUntil([&] {
               return client->CallsInFlight() == lift_.gate.Held() + lift_.get_lift_gate.Held();
             });
  }

  // Ends the n-th planner goal (succeeded, or aborted with `errnum`) once it runs.
  void Finish(size_t n, bool succeed = true, int32_t errnum = 0)
  {
    ASSERT_TRUE(CycleUntil([this, n] {return planner_->Handles().size() >= n;})) << n;
    if (succeed) {
      planner_->SucceedAll(arrived_);
    } else {
      Planner::Result blocked;
      blocked.errnum = errnum;
      planner_->AbortAll(blocked);
    }
  }

  // Waiting point, lift's waiting point, then into the car.
  void RideToEntry()
  {
    Finish(1);
    Finish(2);
    ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kEntry));
  }

  // From now on the planner holds every move and refuses every cancel.
  void RefuseCancels()
  {
    PlannerServer::Script refuse;
    refuse.outcome = PlannerServer::Outcome::kHold;
    refuse.accept_cancel = false;
    planner_->SetScript(refuse);
  }

  // The robot has begun to drive into the car (step 8); the planner refuses cancels from now on.
  void IntoTheCarRefusingCancels()
  {
    RideToEntry();
    ASSERT_TRUE(CycleUntil([this] {
        planner_->PublishFeedback(Planner::Feedback());
        return ride_->CurrentStep() == task_center::TakeElevatorTask::kCloseDoor;
      }));
    RefuseCancels();
  }

  // The car cannot be entered: backed out, the lift use ended, the car let go.
  void RideToLiftLeave()
  {
    RideToEntry();
    Finish(3, false, 100);
    Finish(4);
    ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kLiftLeave));
  }

  // The robot has reached its place in the car, which then leaves the start floor.
  void IntoTheCarThatLeaves()
  {
    lift_.arrived = [](int n, lsc::GetLiftArrivedInfoRsp * r) {
        r->set_lift_status(n == 1 ? lsc::ARRIVE_START_FLOOR : lsc::WAIT_ARRIVE_TARGET_FLOOR);
        return grpc::Status::OK;
      };
    RideToEntry();
    Finish(3);
  }

  // Into the car, which has left the start floor and is on its way to the target floor.
  void RideInTheCarOnItsWay()
  {
    ASSERT_NO_FATAL_FAILURE(IntoTheCarThatLeaves());
    ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kWaitArrive));
  }

  // The lift is granted and renewed for 150 s on the ride's clock; the n-th renewal is answered
  // with `renewal_status(n)`.
  void ScriptShortLiftLease(std::function<lsc::StatusCode(int)> renewal_status)
  {
    lift_.get_lift = [this, inner = lift_.get_lift](int n, lsc::GetLiftRsp * r) {
        const grpc::Status status = inner(n, r);
        r->set_reflush_time(static_cast<int32_t>(ride_now_.load()));
        r->set_remain_valid_time(150);
        return status;
      };
    lift_.continue_lift = [this, renewal_status](int n, lsc::ContinueUseLiftRsp * r) {
        r->set_status_code(renewal_status(n));
        r->set_lift_id("L1");
        r->set_reflush_time(static_cast<int32_t>(ride_now_.load()));
        r->set_remain_valid_time(150);
        return grpc::Status::OK;
      };
  }

  void Advance(int64_t seconds)
  {
    clock_->Advance(std::chrono::seconds(seconds));
    ride_now_ += seconds;
  }

  // Moves the ride's clock on while the car keeps it polling: never so far at once that the
  // polls run into the lift system's time-out.
  void AdvanceRiding(int64_t seconds)
  {
    while (seconds > 0) {
      const int64_t step = std::min<int64_t>(seconds, 30);
      Advance(step);
      seconds -= step;
      const int polls = lift_.Count("GetLiftArrivedInfo");
      ASSERT_TRUE(CycleUntil([&] {
          return lift_.Count("GetLiftArrivedInfo") >= polls + 2 ||
                 Status() != task_center::TaskStatus::TASK_RUNNING;
        }));
    }
  }

  task_center::TaskStatus Status() const {return ride_->GetTaskStatus();}

  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  std::unique_ptr<task_center::TakeElevatorTask> ride_;
  Planner::Result arrived_;
  // The ride's time in seconds since the epoch, for the lift's lease stamps.
  std::atomic<int64_t> ride_now_{0};
  velkaron_test::LogCapture log_;
};

// With no feedback and no abort the robot backs out once twice the window has passed.
TEST_F(ElevatorClockTest, EntryWindowRunsOnTheRideClock)
{
  RideToEntry();
  Advance(40);
  Cycles(3);
  EXPECT_EQ(task_center::TakeElevatorTask::kEntry, ride_->CurrentStep());
  Advance(1);
  Cycle();
  EXPECT_EQ(task_center::TakeElevatorTask::kGoBack, ride_->CurrentStep());
}

// Step 12 gives the car up when it stands at the robot's floor with its door closed longer than
// the stay limit, or, when the lift cannot tell its floor, once the guard time has passed.
struct StayCase
{
  const char * name;
  int status;           // of the device-info replies
  int64_t still_waits;  // seconds after which the ride still waits; one more gives it up
};

class ElevatorStayTest : public ElevatorClockTest, public ::testing::WithParamInterface<StayCase>
{
};

TEST_P(ElevatorStayTest, CarIsGivenUpOnTheRideClock)
{
  const StayCase c = GetParam();
  lift_.device_info = [c](int, lsc::GetLiftDeviceInfoRsp * r) {
      r->set_status_code(static_cast<lsc::StatusCode>(c.status));
      r->set_current_floor(1);
      r->set_lift_door_status(lsc::CLOSE_OVER);
      return grpc::Status::OK;
    };
  RideToLiftLeave();
  const int polls = lift_.Count("GetLiftDeviceInfo");
  // The first answer has been handled: a second poll, or the guard's report.
  ASSERT_TRUE(CycleUntil([&] {
      return lift_.Count("GetLiftDeviceInfo") >= polls + 2 ||
             log_.Count("ErrorCode: 100500142, Get lift floor info failed, use guard logic") > 0;
    }));
  // Time passes while the lift keeps answering.
  for (int64_t left = c.still_waits; left > 0; left -= std::min<int64_t>(left, 30)) {
    Advance(std::min<int64_t>(left, 30));
    const int later = lift_.Count("GetLiftDeviceInfo");
    ASSERT_TRUE(CycleUntil([&] {return lift_.Count("GetLiftDeviceInfo") >= later + 2;}));
  }
  Cycles(3);
  EXPECT_EQ(task_center::TakeElevatorTask::kLiftLeave, ride_->CurrentStep());
  Advance(1);
  Cycle();
  EXPECT_EQ(task_center::TakeElevatorTask::kGoTakeWaitPoint, ride_->CurrentStep());
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
}

INSTANTIATE_TEST_SUITE_P(Stays, ElevatorStayTest, ::testing::Values(
    StayCase{"DoorClosedAtTheRobotsFloor", lsc::SUCCESS, 20},
    StayCase{"FloorUnknown", lsc::LACK_LIFT_LOCATION_FLOOR, 120}),
  [](const ::testing::TestParamInfo<StayCase> & info) {return std::string(info.param.name);});

// A lift that does not know the robot's floor ends the ride in step 12.
TEST_F(ElevatorClockTest, UnknownRobotFloorEndsTheRideInStepTwelve)
{
  lift_.order_lift = [](int, lsc::OrderLiftRsp * r) {
      r->set_origin_floor(2147483647);
      r->set_target_floor(2);
      return grpc::Status::OK;
    };
  RideToEntry();
  Finish(3, false, 100);
  Finish(4);
  ASSERT_TRUE(CycleUntil([this] {return Status() == task_center::TaskStatus::TASK_ERROR;}));
  EXPECT_EQ(task_center::TakeElevatorTask::kLiftLeave, ride_->CurrentStep());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500093, lack current floor info, retry take lift failed"));
}

// The lift lease is renewed in its last 120 s; refused renewals are asked again every few
// seconds; when none is granted the lease runs out and the ride fails.
TEST_F(ElevatorClockTest, LiftLeaseIsRenewedAndRunsOutDuringTheRide)
{
  ScriptShortLiftLease([](int n) {return n == 1 ? lsc::SUCCESS : lsc::LIFT_SYSTEM_ERROR;});
  lift_.arrived = [](int, lsc::GetLiftArrivedInfoRsp * r) {
      r->set_lift_status(lsc::WAIT_ARRIVE_START_FLOOR);  // the car keeps the ride waiting
      return grpc::Status::OK;
    };
  settings_.Set(&task_center::ParamManager::lift_lack_info_reorder_space, 1000);
  Finish(1);
  Finish(2);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kWaitElevator));
  const int64_t end = ride_->Link().LiftValidUntil();
  Cycles(3);
  EXPECT_EQ(0, lift_.Count("ContinueUseLift"));
  AdvanceRiding(31);  // 119 s left
  ASSERT_TRUE(CycleUntil([&] {return ride_->Link().LiftValidUntil() > end;}));
  const int64_t renewed = ride_->Link().LiftValidUntil();
  EXPECT_EQ(end + 31, renewed);
  AdvanceRiding(31);  // refused from here on
  ASSERT_TRUE(CycleUntil([this] {return log_.Count("ErrorCode: 100500177, ") >= 1;}));
  AdvanceRiding(task_center::kRefusedRenewalRetrySec);
  ASSERT_TRUE(CycleUntil([this] {return log_.Count("ErrorCode: 100500177, ") >= 2;}));
  EXPECT_EQ(3, lift_.Count("ContinueUseLift"));
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  AdvanceRiding(renewed - ride_->Link().Now() - 1);
  Cycle();
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  EXPECT_GE(lift_.Count("ContinueUseLift"), 5);  // asked again and again
  Advance(1);
  EXPECT_FALSE(Cycle());
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500134, lift invalid, task failed"));
  EXPECT_EQ(0u, log_.Count("ErrorCode: 100500136"));
}

// Cancelled inside the car: the lift use ends at once; the leases and the localization mode are
// given back when the ride goes.
TEST_F(ElevatorClockTest, CancelInsideTheCarEndsTheLiftUse)
{
  ASSERT_NO_FATAL_FAILURE(RideInTheCarOnItsWay());
  Advance(60);
  Cycles(3);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(ride_->DoCancel());
  }
  EXPECT_EQ(task_center::TaskStatus::TASK_CANCEL, Status());
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("EndTakeLift") == 1;}));
  EXPECT_EQ(0, lift_.Count("AbandonLift"));
  ride_.reset();
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLift") == 1;}));
  EXPECT_EQ(0, localization_->Requests().back().mode);
}

// The lift granted after its ride was cancelled and deleted is given back: it would otherwise
// stay reserved for the whole lease, blocking every other robot.
TEST_F(ElevatorClockTest, LiftGrantedAfterTheRideWentIsGivenBack)
{
  lift_.get_lift_gate.Close();
  Finish(1);
  ASSERT_TRUE(CycleUntil([this] {return lift_.get_lift_gate.Held() == 1;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(ride_->DoCancel());
  }
  ride_.reset();
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLiftWaitPoint") == 1;}));
  EXPECT_EQ(0, lift_.Count("AbandonLift"));
  lift_.get_lift_gate.Open();
  ASSERT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLift") == 1;}));
  const auto given = lift_.GivenBack();
  ASSERT_EQ(2u, given.size());
  EXPECT_NE(std::string::npos, given[1].find(" lift L1")) << given[1];
}

// A lift request that is never answered fails the ride once the lift system's limit has passed.
TEST_F(ElevatorClockTest, UnansweredOrderTimesOutOnTheRideClock)
{
  Finish(1);
  ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() >= 2;}));
  lift_.gate.Close();
  Finish(2);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kOrderLift));
  ASSERT_TRUE(lift_.gate.WaitHeld(1, 10s));
  Advance(90);
  Cycles(3);
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  Advance(1);
  EXPECT_FALSE(Cycle());
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500147, lift grpc request timeout"));
}

// The lift system answers "occupied" again and again: the ride waits for a lift no longer than
// the reorder space from its first request, then ends in error and gives its waiting point back
// at once.
TEST_F(ElevatorClockTest, LiftNeverAssignedEndsTheRideAndGivesTheWaitingPointBack)
{
  lift_.get_lift = [](int, lsc::GetLiftRsp * r) {
      r->set_status_code(lsc::LIFT_OCCUPIED);
      return grpc::Status::OK;
    };
  Finish(1);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kGetLift));
  // The ride stamps an answer on its clock as it takes it: the clock moves on only once the last
  // request's answer is taken, or the next one would be asked a whole period later.
  auto answer_taken = [this] {
      return ride_->Link().Requests().get_lift.ReplyTime() == ride_->Link().Now();
    };
  ASSERT_TRUE(CycleUntil(answer_taken));
  // Each advance passes the 10 s after which an occupied answer is asked again.
  auto ask_again = [&] {
      Advance(11);
      const int asked = lift_.Count("GetLift");
      return CycleUntil([&] {
          return (lift_.Count("GetLift") > asked && answer_taken()) ||
                 Status() != task_center::TaskStatus::TASK_RUNNING;
        });
    };
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(ask_again()) << i;
  }
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  EXPECT_EQ(0, lift_.Count("AbandonLiftWaitPoint"));
  ASSERT_TRUE(ask_again());
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(task_center::TakeElevatorTask::kGetLift, ride_->CurrentStep());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500147, no lift assigned in 121 s, give up"));
  EXPECT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLiftWaitPoint") == 1;}));
}

// A queued order is reported once per answer, and ordered again a second after the answer.
TEST_F(ElevatorClockTest, QueuedOrderIsReportedOncePerAnswer)
{
  lift_.order_lift = [](int, lsc::OrderLiftRsp * r) {
      r->set_status_code(lsc::ORDER_IN_QUEUE);
      return grpc::Status::OK;
    };
  Finish(1);
  Finish(2);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kOrderLift));
  ASSERT_TRUE(CycleUntil([this] {return log_.Count("ErrorCode: 100500138, ") >= 2;}));
  Cycles(10);
  EXPECT_EQ(2u, log_.Count("ErrorCode: 100500138, "));
  EXPECT_EQ(1, lift_.Count("OrderLift"));
  Advance(1);
  ASSERT_TRUE(CycleUntil([this] {return log_.Count("ErrorCode: 100500138, ") >= 4;}));
  Cycles(10);
  EXPECT_EQ(4u, log_.Count("ErrorCode: 100500138, "));
  EXPECT_EQ(2, lift_.Count("OrderLift"));
}

// Device info polled without pause during step 12 while its replies land: the ride reads the
// lift's floor from a copy taken under the slot's lock (a ThreadSanitizer run shows a race
// otherwise).
TEST_F(ElevatorClockTest, DeviceInfoPolledWithoutPauseDuringStepTwelve)
{
  lift_.device_info = [](int n, lsc::GetLiftDeviceInfoRsp * r) {
      r->set_current_floor(1);
      r->set_lift_door_status(n % 2 ? lsc::IN_OPEN : lsc::OPEN_OVER);
      return grpc::Status::OK;
    };
  RideToLiftLeave();
  const int polls = lift_.Count("GetLiftDeviceInfo");
  ASSERT_TRUE(CycleUntil([&] {return lift_.Count("GetLiftDeviceInfo") >= polls + 50;}));
  EXPECT_EQ(task_center::TakeElevatorTask::kLiftLeave, ride_->CurrentStep());
}

// ---- answers of the planner that land while a step is under way ----

// A planner that ends a move as reached but not there (state 0): the ride cannot go on.
Planner::Result NotThere()
{
  Planner::Result result;
  result.state = 0;
  return result;
}

// Runs ride cycles on a thread of their own until `done`, while the test holds that thread at a
// log line of a step and lets the planner answer meanwhile.
class ElevatorAnswerTest : public ElevatorClockTest
{
protected:
  // Cycles until `done`, held at `line` once; the planner's `finish` ends the step's move while
  // the cycle is held; returns once the move's end has reached the ride's planner client.
  void EndMoveWhileHeldAt(
    const char * line, const std::function<bool()> & done, const std::function<void()> & finish)
  {
    log_.HoldLinesContaining(line);
    auto cycling = std::async(std::launch::async, [this, done] {return CycleUntil(done);});
    ASSERT_TRUE(WaitUntil([this, line] {return log_.Count(line) == 1;}));
    ASSERT_NE(nullptr, ride_->GetGoalHandle());
    finish();
    // The link drops the handle once it has the result.
    EXPECT_TRUE(WaitUntil([this] {return ride_->GetGoalHandle() == nullptr;}));
    log_.ReleaseHeld();
    EXPECT_TRUE(cycling.get());
  }
};

struct MoveStartCase
{
  const char * name;
  int32_t step;
  const char * start_line;  // logged by the step's start function after its goal was sent
};

void PrintTo(const MoveStartCase & c, std::ostream * os) {*os << c.name;}

class ElevatorMoveStartTest : public ElevatorAnswerTest,
  public ::testing::WithParamInterface<MoveStartCase> {};

// The planner ends the move of step 1 or 3 (not there) while the step's start function is still
// returning: the next step of the ride applies that end, so the ride ends in error instead of
// waiting for good with the waiting point or the lift reserved.
TEST_P(ElevatorMoveStartTest, MoveEndedWhileItsStepStartsEndsTheRide)
{
  const MoveStartCase & c = GetParam();
  if (c.step == task_center::TakeElevatorTask::kGoTakeWaitPoint) {
    Finish(1);
  }
  ASSERT_NO_FATAL_FAILURE(EndMoveWhileHeldAt(c.start_line,
      [this, &c] {return ride_->CurrentStep() == c.step;},
      [this] {planner_->SucceedAll(NotThere());}));
  Cycle();
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(c.step, ride_->CurrentStep());
}

INSTANTIATE_TEST_SUITE_P(Steps, ElevatorMoveStartTest, ::testing::Values(
    MoveStartCase{"WaitingPoint", task_center::TakeElevatorTask::kGoWaitPoint,
      "Distribute lift wait point"},
    MoveStartCase{"LiftsWaitingPoint", task_center::TakeElevatorTask::kGoTakeWaitPoint,
      "Distribute take lift wait point"}),
  [](const ::testing::TestParamInfo<MoveStartCase> & info) {return std::string(info.param.name);});

// The move into the car has begun (feedback) and ends not there while the entry handler goes on
// to step 8: the step switch does not wipe that end out, so the door is not held open for a
// robot that never arrives.
TEST_F(ElevatorAnswerTest, EntryMoveEndedWhileTheStepSwitchesEndsTheRide)
{
  RideToEntry();
  planner_->PublishFeedback(Planner::Feedback());
  ASSERT_NO_FATAL_FAILURE(EndMoveWhileHeldAt("Robot reach origin elevator point",
      [this] {return ride_->CurrentStep() != task_center::TakeElevatorTask::kEntry;},
      [this] {planner_->SucceedAll(NotThere());}));
  Cycle();
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
}

// A move of the ride whose result never comes: once its bound has passed on the ride's clock the
// ride ends in error and the move is cancelled; the ride's end gives its leases back.
TEST_F(ElevatorClockTest, MoveWithoutAResultEndsTheRideAfterItsLimit)
{
  ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 1;}));
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kGoWaitPoint));
  clock_->Advance(task_center::kMoveResultLimit + std::chrono::seconds(1));
  // The move is cancelled first: the ride ends once the move's canceled result has come.
  ASSERT_TRUE(CycleUntil([this] {return !task_center::IsAliveStatus(Status());}));
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500168, "));
  EXPECT_TRUE(planner_->WaitForCancelRequests(1));
}

// The car never reaches the target floor: once the reorder space has passed since the door
// closed on the robot, the ride ends in error, and its end ends the lift use.
TEST_F(ElevatorClockTest, CarThatNeverReachesTheTargetFloorEndsTheRide)
{
  ASSERT_NO_FATAL_FAILURE(RideInTheCarOnItsWay());
  AdvanceRiding(120);
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  Advance(1);
  ASSERT_TRUE(CycleUntil([this] {return Status() != task_center::TaskStatus::TASK_RUNNING;}));
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(1u, log_.Count("lift did not reach the target floor in 121 s"));
  ride_.reset();
  EXPECT_TRUE(WaitUntil([this] {return lift_.Count("EndTakeLift") == 1;}));
}

// Cancelled while the robot drives into the car and the planner refuses the cancel: the robot
// is held in the doorway, so the lift use must not end (the car would close its door and leave)
// until the move has stopped.
TEST_F(ElevatorClockTest, CancelDuringTheMoveIntoTheCarKeepsTheLiftUseUntilTheMoveHasStopped)
{
  ASSERT_NO_FATAL_FAILURE(IntoTheCarRefusingCancels());
  ASSERT_NE(nullptr, ride_->GetGoalHandle());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(ride_->DoCancel());
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  Cycles(3);
  // The move into the car still runs: the lift is still the robot's.
  ASSERT_FALSE(planner_->Handles().empty());
  EXPECT_TRUE(planner_->Handles().back()->is_active());
  EXPECT_EQ(task_center::LIFT_RESULT_NONE, ride_->Link().Requests().end_take_lift.Result())
    << "the lift use was ended while the robot was still moving into the car";
  // Once the planner takes the cancel again, the move stops and the lift use ends.
  PlannerServer::Script accept;
  accept.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(accept);
  EXPECT_TRUE(CycleUntil([this] {
      Advance(1);
      return ride_->Link().Requests().end_take_lift.Result() != task_center::LIFT_RESULT_NONE;
    }));
  EXPECT_FALSE(planner_->Handles().back()->is_active());
  EXPECT_EQ(task_center::TaskStatus::TASK_CANCEL, Status());
}

// Cancelled while the robot drives into the car and the planner refuses the cancel: the ride
// stays the owner of the lift use while the robot is held in the doorway, so it keeps what that
// use needs: the car's door held open and the lift's lease renewed. Otherwise the door closes on
// the robot and the lease runs out while the ride still counts the car as its own.
TEST_F(ElevatorClockTest, RefusedCancelInTheDoorwayKeepsTheDoorOpenAndTheLiftLeased)
{
  ScriptShortLiftLease([](int) {return lsc::SUCCESS;});
  ASSERT_NO_FATAL_FAILURE(IntoTheCarRefusingCancels());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(ride_->DoCancel());
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  EXPECT_EQ(task_center::TaskStatus::TASK_CANCELING, ride_->OwnStatus());
  const int opens = lift_.Count("OperateLiftDoor(open)");
  const int64_t lease_end = ride_->Link().LiftValidUntil();
  // A minute of the refused stop: past the door's open time and into the lease's renewal time.
  for (int i = 0; i < 12; ++i) {
    Advance(5);
    Cycles(3);
  }
  // The lift's answers come on their own thread: a few more cycles at a scheduler's pace.
  const auto held = [&] {
      return lift_.Count("OperateLiftDoor(open)") > opens && lift_.Count("ContinueUseLift") >= 1;
    };
  for (int i = 0; i < 100 && !held(); ++i) {
    Cycle();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ride_->IsAlive());
  ASSERT_TRUE(planner_->Handles().back()->is_active());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_EQ(task_center::LIFT_RESULT_NONE, ride_->Link().Requests().end_take_lift.Result());
  EXPECT_GT(lift_.Count("OperateLiftDoor(open)"), opens)
    << "the door is no longer held open for the robot in the doorway";
  EXPECT_GE(lift_.Count("ContinueUseLift"), 1)
    << "the lift lease (ends " << lease_end - ride_->Link().Now()
    << " s from now) is not renewed while the ride holds the car";
}

// The process is told to end while the ride backs out of the car and the move into the car,
// whose cancel the planner refused, is still running: every goal in flight is cancelled on the
// way out, the one the ride left behind too.
TEST_F(ElevatorClockTest, EndOfTheProcessCancelsTheMoveTheRideLeftBehind)
{
  RideToEntry();
  ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 3;}));
  RefuseCancels();
  // No way into the car within twice the window: the ride backs out, the entry left running.
  Advance(41);
  ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 4;}));
  ASSERT_EQ(task_center::TakeElevatorTask::kGoBack, ride_->CurrentStep());
  const auto handles = planner_->Handles();
  ASSERT_TRUE(handles[2]->is_active());
  const size_t cancels = planner_->CancelRequestCount();
  ASSERT_EQ(1u, cancels);
  task_center::StopAllMotion();
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  // The back-out move and the move into the car.
  EXPECT_TRUE(planner_->WaitForCancelRequests(cancels + 2))
    << planner_->CancelRequestCount() - cancels
    << " cancel(s) on the way out; the move into the car left behind is still active: "
    << handles[2]->is_active();
}

// The process has begun to end (its goals cancelled, the robot held) and the ride's next step
// sends its move in the time left before the end: that goal would drive the robot on after
// the process has gone, so it is cancelled too (or never sent).
TEST_F(ElevatorClockTest, AMoveSentAfterTheProcessBeganToEndIsCancelled)
{
  ASSERT_TRUE(CycleUntil([this] {return lift_.Count("GetTakeLiftWaitPoint") == 1;}));
  task_center::StopAllMotion();
  // The waiting point's answer lets the ride go on to its first move.
  ASSERT_TRUE(CycleUntil([this] {return !planner_->Goals().empty() || !ride_->IsAlive();}));
  if (planner_->Goals().empty()) {
    return;  // not sent: nothing runs on
  }
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 1;}));
  EXPECT_TRUE(planner_->WaitForCancelRequests(1))
    << "the move sent after the process began to end runs on: "
    << planner_->Handles()[0]->is_active();
}

// A ride deleted while its move into the car runs cancels the move before it lets go of the lift:
// the lift's use ends only once the robot is no longer driving into the car. So too when the
// process's cancel of the move went out just before (its answer not in yet): the ride's own ask
// then goes without waiting, and the lift's use still waits for the move to be stopping.
class ElevatorDeleteTest : public ElevatorClockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ElevatorDeleteTest, DeletedRideCancelsItsMoveBeforeItEndsTheLiftUse)
{
  const bool process_ends = GetParam();
  RideToEntry();
  ASSERT_TRUE(CycleUntil([this] {
      planner_->PublishFeedback(Planner::Feedback());
      return ride_->CurrentStep() == task_center::TakeElevatorTask::kCloseDoor;
    }));
  PlannerServer::Script slow_cancel;
  slow_cancel.outcome = PlannerServer::Outcome::kHold;
  slow_cancel.cancel_response_delay = 300ms;
  planner_->SetScript(slow_cancel);
  const auto move = planner_->Handles().back();
  // 1: the move was being cancelled when the lift heard of the end; 2: it was not.
  // Shared with the hook: the server may run it again after this test's body has returned.
  const auto seen = std::make_shared<std::atomic<int>>(0);
  lift_.end_take = [seen, move, inner = lift_.end_take](int n, lsc::EndTakeLiftRsp * r) {
      int none = 0;
      seen->compare_exchange_strong(none, move->is_active() && !move->is_canceling() ? 2 : 1);
      return inner(n, r);
    };
  if (process_ends) {
    task_center::StopAllMotion();
  }
  ride_.reset();
  // The server counts the call before it runs the hook: wait for the hook's own mark.
  ASSERT_TRUE(WaitUntil([&seen] {return seen->load() != 0;}));
  EXPECT_EQ(1, seen->load()) << "the lift use ended while the move into the car still ran";
}

INSTANTIATE_TEST_SUITE_P(Table, ElevatorDeleteTest, ::testing::Bool(),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "AfterTheProcessCancel" : "Alone");
  });

// Step 9 lets the localization settle on the new map on the ride's clock: the wait is checked
// at each step, the task center is never blocked for it.
TEST_F(ElevatorClockTest, SettlingOnTheNewMapIsWaitedForOnTheRideClock)
{
  settings_.Set(&task_center::ParamManager::take_lift_wait_switch_map_time, 3);
  ASSERT_NO_FATAL_FAILURE(IntoTheCarThatLeaves());
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kSwitchMap));
  Cycles(5);
  EXPECT_EQ(task_center::TakeElevatorTask::kSwitchMap, ride_->CurrentStep())
    << "the settling was slept through, not waited for on the ride's clock";
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  Advance(3);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kWaitArrive));
}

// The steps that hold the car's door open (backing out of the car, into it, out of it) hold it
// no longer than the entry into the car may: a move that neither ends nor aborts does not keep
// the building's lift at the robot's floor with its door open for the half hour of a move's
// result limit.
TEST_F(ElevatorClockTest, BackingOutOfTheCarHoldsTheDoorNoLongerThanTheEntry)
{
  RideToEntry();
  Finish(3, false, 100);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kGoBack));
  ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 4;}));
  const int64_t entry_bound =
    task_center::TakeElevatorTask::StepBoundSec(task_center::TakeElevatorTask::kEntry);
  int64_t advanced = 0;
  while (ride_->IsAlive() && advanced <= entry_bound + 10) {
    Advance(5);
    advanced += 5;
    const int opens = lift_.Count("OperateLiftDoor(open)");
    ASSERT_TRUE(CycleUntil([&] {
        return lift_.Count("OperateLiftDoor(open)") > opens || !ride_->IsAlive();
      }));
  }
  EXPECT_FALSE(ride_->IsAlive()) << "door still held open after " << advanced << " s in step "
                                 << ride_->CurrentStep() << ", "
                                 << lift_.Count("OperateLiftDoor(open)") << " door-open requests";
}

// ---- the bounds of the ride ----

// A move the planner aborts again and again is sent again at most take_elevator_retry_times
// times in its step; then the ride ends in error and its end gives the lift back.
enum class AbortedStep {kGoBack, kIntoTheCar, kOutOfTheCar};

std::ostream & operator<<(std::ostream & out, AbortedStep step)
{
  const char * const names[] = {"GoBack", "IntoTheCar", "OutOfTheCar"};
  return out << names[static_cast<int>(step)];
}

class ElevatorAbortTest : public ElevatorClockTest,
  public ::testing::WithParamInterface<AbortedStep>
{
protected:
  // Brings the ride into the step with its move under way; returns that step.
  int32_t Reach(AbortedStep step)
  {
    switch (step) {
      case AbortedStep::kGoBack:
        RideToEntry();
        Finish(3, false, 100);
        EXPECT_TRUE(CycleToStep(task_center::TakeElevatorTask::kGoBack));
        return task_center::TakeElevatorTask::kGoBack;
      case AbortedStep::kIntoTheCar:
        RideToEntry();
        // The move into the car has begun: it is step 8's to finish.
        EXPECT_TRUE(CycleUntil([this] {
            planner_->PublishFeedback(Planner::Feedback());
            return ride_->CurrentStep() == task_center::TakeElevatorTask::kCloseDoor;
          }));
        return task_center::TakeElevatorTask::kCloseDoor;
      case AbortedStep::kOutOfTheCar:
        RideInTheCarOnItsWay();
        lift_.arrived = [](int, lsc::GetLiftArrivedInfoRsp * r) {
            r->set_lift_status(lsc::ARRIVE_TARGET_FLOOR);
            return grpc::Status::OK;
          };
        EXPECT_TRUE(CycleToStep(task_center::TakeElevatorTask::kOut));
        return task_center::TakeElevatorTask::kOut;
    }
    return -1;
  }
};

TEST_P(ElevatorAbortTest, AbortedMoveIsSentAgainOnlyRetryTimesThenTheRideEnds)
{
  settings_.Set(&task_center::ParamManager::take_elevator_retry_times, 3);
  const int32_t step = Reach(GetParam());
  ASSERT_NE(-1, step);
  ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == planner_->Goals().size();}));
  const size_t before = planner_->Goals().size();
  PlannerServer::Script abort;
  abort.outcome = PlannerServer::Outcome::kAbort;
  planner_->SetScript(abort);
  planner_->AbortAll(Planner::Result());
  ASSERT_TRUE(CycleUntil([this] {return !ride_->IsAlive();}));
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(step, ride_->CurrentStep());
  // The move of the step and three more.
  EXPECT_EQ(before + 3, planner_->Goals().size());
  EXPECT_EQ(1u, log_.Count("ErrorCode: 100500243, "));
  ride_.reset();
  EXPECT_TRUE(WaitUntil([this] {
      return lift_.Count("AbandonLift") == 1 && lift_.Count("EndTakeLift") >= 1;
    }));
}

INSTANTIATE_TEST_SUITE_P(Steps, ElevatorAbortTest, ::testing::Values(
    AbortedStep::kGoBack, AbortedStep::kIntoTheCar, AbortedStep::kOutOfTheCar),
  [](const ::testing::TestParamInfo<AbortedStep> & info) {
    std::ostringstream name;
    name << info.param;
    return name.str();
  });

// The car is given up and ordered again (step 12 back to step 3) at most lift_count_times_ times;
// the next time the ride ends in error.
TEST_F(ElevatorClockTest, CarIsOrderedAgainOnlyLiftCountTimes)
{
  settings_.Set(&task_center::ParamManager::lift_count_times_, 1);
  lift_.arrived = [](int, lsc::GetLiftArrivedInfoRsp * r) {
      r->set_lift_status(lsc::ARRIVE_START_FLOOR);
      return grpc::Status::OK;
    };
  lift_.device_info = [](int, lsc::GetLiftDeviceInfoRsp * r) {
      r->set_current_floor(7);  // the car has left the robot's floor
      return grpc::Status::OK;
    };
  RideToEntry();
  Finish(3, false, 100);  // blocked in the door
  Finish(4);              // backed out; the car is let go and ordered again
  Finish(5);              // the lift's waiting point again
  Finish(6, false, 100);  // blocked again
  Finish(7);              // backed out again
  ASSERT_TRUE(CycleUntil([this] {return !ride_->IsAlive();}));
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_EQ(task_center::TakeElevatorTask::kLiftLeave, ride_->CurrentStep());
  EXPECT_EQ(2, lift_.Count("OrderLift"));
  EXPECT_EQ(7u, planner_->Goals().size());
  EXPECT_EQ(1u, log_.Count("car given up and ordered again 1 times, give up"));
}

// Ordering the car holds the lift: a queued order renews its lease.
TEST_F(ElevatorClockTest, QueuedOrderRenewsTheLift)
{
  ScriptShortLiftLease([](int) {return lsc::SUCCESS;});
  lift_.order_lift = [](int, lsc::OrderLiftRsp * r) {
      r->set_status_code(lsc::ORDER_IN_QUEUE);
      return grpc::Status::OK;
    };
  settings_.Set(&task_center::ParamManager::lift_lack_info_reorder_space, 1000);
  Finish(1);
  Finish(2);
  ASSERT_TRUE(CycleToStep(task_center::TakeElevatorTask::kOrderLift));
  const int64_t end = ride_->Link().LiftValidUntil();
  Advance(31);  // 119 s left
  ASSERT_TRUE(CycleUntil([&] {return ride_->Link().LiftValidUntil() > end;}));
  EXPECT_EQ(task_center::TakeElevatorTask::kOrderLift, ride_->CurrentStep());
  EXPECT_EQ(task_center::TaskStatus::TASK_RUNNING, Status());
  EXPECT_EQ(1, lift_.Count("ContinueUseLift"));
}

// The ride's rows alone: each step's bound and retry budget are read from the settings when
// used, and each holds what the ride gives back at its end.
TEST_F(ElevatorRideTest, RowsReadTheirBoundsAndBudgetsFromTheSettingsWhenUsed)
{
  using Ride = task_center::TakeElevatorTask;
  settings_.Set(&task_center::ParamManager::lift_system_timeout, 7);
  settings_.Set(&task_center::ParamManager::lift_lack_info_reorder_space, 11);
  settings_.Set(&task_center::ParamManager::take_elevator_retry_wait_time, 13);
  settings_.Set(&task_center::ParamManager::take_elevator_retry_times, 2);
  settings_.Set(&task_center::ParamManager::lift_count_times_, 5);
  const int64_t request = 7;
  const int64_t wait = 11 + 7;
  const int64_t door = 2 * 13 + 7;
  const int64_t move = 30 * 60;
  struct RowCase {int32_t step; int64_t bound; int32_t retries; uint8_t holds;};
  const RowCase rows[] = {
    {Ride::kGetWaitPoint, request, 0, 0}, {Ride::kGoWaitPoint, move, 0, 1},
    {Ride::kGetLift, wait, 0, 1}, {Ride::kGoTakeWaitPoint, move, 0, 2},
    {Ride::kOrderLift, wait, 0, 2}, {Ride::kWaitElevator, wait, 0, 2},
    {Ride::kEntry, door, 2, 2 | 4}, {Ride::kGoBack, door, 2, 2 | 4},
    {Ride::kCloseDoor, door, 2, 2 | 4}, {Ride::kSwitchMap, request, 0, 2},
    {Ride::kWaitArrive, wait, 0, 2}, {Ride::kOut, door, 2, 2 | 4},
    {Ride::kLiftLeave, wait, 5, 2}, {Ride::kEndLiftUse, request, 0, 2},
  };
  ASSERT_EQ(static_cast<size_t>(Ride::kStepCount), sizeof(rows) / sizeof(rows[0]));
  for (const RowCase & row : rows) {
    EXPECT_EQ(row.bound, Ride::StepBoundSec(row.step)) << "step " << row.step;
    EXPECT_EQ(row.retries, Ride::StepRetryBudget(row.step)) << "step " << row.step;
    EXPECT_EQ(row.holds, Ride::StepHolds(row.step)) << "step " << row.step;
  }
  // a negative budget sends nothing again
  settings_.Set(&task_center::ParamManager::take_elevator_retry_times, -1);
  EXPECT_EQ(0, Ride::StepRetryBudget(Ride::kEntry));
}

// Every step of the ride, met by a planner that aborts every move and a lift that never answers
// or refuses every call: the step ends within its bound on the ride's clock, and the ride's end
// gives back what the step holds. The robot is left with no move under way and its speed free.
// The cases come from the ride's own rows: a row added later is walked too.

// How the lift meets the walked step.
enum class Lift {kSilent, kRefusing};

struct WalkCase
{
  int32_t step;
  uint8_t holds;  // TakeElevatorTask::kHolds*
  Lift lift = Lift::kSilent;
  std::string name = {};
};

std::ostream & operator<<(std::ostream & out, const WalkCase & c)
{
  return c.name.empty() ? out << "Step" << c.step : out << c.name;
}

// A case per row of the ride, with a lift that never answers; and with one that refuses when
// `refusing`.
std::vector<WalkCase> RideWalkCases(bool refusing)
{
  using Ride = task_center::TakeElevatorTask;
  std::vector<WalkCase> cases;
  for (const task_center::StepSummary & row : Ride::Steps()) {
    std::string name = "Step" + std::to_string(row.id) + "_" + row.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const uint8_t holds = Ride::StepHolds(row.id);
    cases.push_back({row.id, holds, Lift::kSilent, name});
    if (refusing) {
      cases.push_back({row.id, holds, Lift::kRefusing, name + "_refusing_lift"});
    }
  }
  return cases;
}

std::string WalkCaseName(const ::testing::TestParamInfo<WalkCase> & info)
{
  std::ostringstream name;
  name << info.param;
  return name.str();
}

class ElevatorWalkTest : public ElevatorClockTest, public ::testing::WithParamInterface<WalkCase>
{
protected:
  using Ride = task_center::TakeElevatorTask;

  // Brings the ride into `step` with the lift and the planner still answering as a ride needs,
  // so that the step waits there (its move under way, or the lift keeping it waiting).
  void Reach(int32_t step)
  {
    switch (step) {
      case Ride::kGetWaitPoint:
        MeetTheLift();
        ASSERT_TRUE(CycleUntil([this] {return lift_.Count("GetTakeLiftWaitPoint") == 1;}));
        return;
      case Ride::kGoWaitPoint:
        ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 1;}));
        return;
      case Ride::kGetLift:
        lift_.get_lift = [](int, lsc::GetLiftRsp * r) {
            r->set_status_code(lsc::LIFT_OCCUPIED);
            return grpc::Status::OK;
          };
        Finish(1);
        ASSERT_TRUE(CycleToStep(Ride::kGetLift));
        return;
      case Ride::kGoTakeWaitPoint:
        Finish(1);
        ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 2;}));
        return;
      case Ride::kOrderLift:
        lift_.order_lift = [](int, lsc::OrderLiftRsp * r) {
            r->set_status_code(lsc::ORDER_IN_QUEUE);
            return grpc::Status::OK;
          };
        Finish(1);
        Finish(2);
        ASSERT_TRUE(CycleToStep(Ride::kOrderLift));
        return;
      case Ride::kWaitElevator:
        lift_.arrived = [](int, lsc::GetLiftArrivedInfoRsp * r) {
            r->set_lift_status(lsc::WAIT_ARRIVE_START_FLOOR);
            return grpc::Status::OK;
          };
        Finish(1);
        Finish(2);
        ASSERT_TRUE(CycleToStep(Ride::kWaitElevator));
        return;
      case Ride::kEntry:
        RideToEntry();
        ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 3;}));
        return;
      case Ride::kGoBack:
        RideToEntry();
        Finish(3, false, 100);
        ASSERT_TRUE(CycleToStep(Ride::kGoBack));
        ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 4;}));
        return;
      case Ride::kCloseDoor:
        RideToEntry();
        ASSERT_TRUE(CycleUntil([this] {
            planner_->PublishFeedback(Planner::Feedback());
            return ride_->CurrentStep() == Ride::kCloseDoor;
          }));
        return;
      case Ride::kSwitchMap:
        // The localization settles on the new map for longer than the step may last.
        settings_.Set(&task_center::ParamManager::take_lift_wait_switch_map_time,
          static_cast<int32_t>(Ride::StepBoundSec(Ride::kSwitchMap)) + 60);
        ASSERT_NO_FATAL_FAILURE(IntoTheCarThatLeaves());
        ASSERT_TRUE(CycleToStep(Ride::kSwitchMap));
        return;
      case Ride::kWaitArrive:
        RideInTheCarOnItsWay();
        return;
      case Ride::kOut:
        RideInTheCarOnItsWay();
        lift_.arrived = [](int, lsc::GetLiftArrivedInfoRsp * r) {
            r->set_lift_status(lsc::ARRIVE_TARGET_FLOOR);
            return grpc::Status::OK;
          };
        ASSERT_TRUE(CycleToStep(Ride::kOut));
        ASSERT_TRUE(CycleUntil([this] {return planner_->Handles().size() == 4;}));
        return;
      case Ride::kLiftLeave:
        lift_.device_info = [](int, lsc::GetLiftDeviceInfoRsp * r) {
            r->set_current_floor(1);
            r->set_lift_door_status(lsc::OPEN_OVER);  // the car stays with its door open
            return grpc::Status::OK;
          };
        RideToLiftLeave();
        return;
      case Ride::kEndLiftUse:
        RideToEntry();
        Finish(3, false, 100);
        ASSERT_TRUE(CycleToStep(Ride::kGoBack));
        if (GetParam().lift == Lift::kRefusing) {
          // The door is held open while the robot backs out: the lift refuses only the end of
          // the lift use here, the rest once the step has it.
          lift_.end_take = [](int, lsc::EndTakeLiftRsp * r) {
              r->set_status_code(lsc::LIFT_SYSTEM_ERROR);
              return grpc::Status::OK;
            };
        } else {
          lift_.gate.Close();
        }
        Finish(4);
        ASSERT_TRUE(CycleToStep(Ride::kEndLiftUse));
        return;
      default:
        FAIL() << "no way into the step " << step;
    }
  }

  // The lift from now on, as the case says: it never answers, or it refuses every call.
  void MeetTheLift()
  {
    if (GetParam().lift == Lift::kRefusing) {
      lift_.Refuse(lsc::LIFT_SYSTEM_ERROR);
    } else {
      lift_.gate.Close();
    }
  }
};

TEST_P(ElevatorWalkTest, StepEndsWithinItsBoundAndItsHoldsAreGivenBack)
{
  const WalkCase & c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Reach(c.step));
  const int32_t reached = ride_->CurrentStep();
  EXPECT_EQ(c.step, reached) << "the walk meets another step than the one it names";
  if (c.step >= Ride::kGoTakeWaitPoint) {
    // The lift's grant gave the waiting point back: counted once the call has reached the lift.
    ASSERT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLiftWaitPoint") >= 1;}));
  }
  // A door request of an earlier step may still be on its way.
  ASSERT_TRUE(EveryCallReachedTheLift());
  const int opens_before = lift_.Count("OperateLiftDoor(open)");
  // What earlier steps gave back already (the waiting point once the lift is granted).
  const int wait_points_before = lift_.Count("AbandonLiftWaitPoint");
  const int lifts_before = lift_.Count("AbandonLift");
  if (c.lift == Lift::kSilent) {
    PlannerServer::Script abort;
    abort.outcome = PlannerServer::Outcome::kAbort;
    planner_->SetScript(abort);
    planner_->AbortAll(Planner::Result());
  }
  // Against a refusing lift the planner keeps every move under way: only the lift's refusals
  // and the step's bound may end the step.
  MeetTheLift();
  // Nothing renews a lease from now on: each runs out when it says.
  const int64_t wait_point_until = ride_->Link().WaitPointValidUntil();
  const int64_t lift_until = ride_->Link().LiftValidUntil();
  const int64_t bound = Ride::StepBoundSec(reached);
  int64_t advanced = 0;
  // The clock stands still once the ride has given up: a move it still stops ends in real time.
  int64_t ended_at = 0;
  ASSERT_TRUE(CycleUntil([&] {
      if (!ride_->IsAlive() || Status() == task_center::TaskStatus::TASK_ERROR ||
      advanced > bound)
      {
        ended_at = ride_->Link().Now();
        return true;
      }
      Advance(5);
      advanced += 5;
      return false;
    }));
  ASSERT_TRUE(CycleUntil([this] {return !ride_->IsAlive() || Status() ==
      task_center::TaskStatus::TASK_RUNNING;}));
  EXPECT_FALSE(ride_->IsAlive()) << "still in step " << ride_->CurrentStep();
  EXPECT_EQ(task_center::TaskStatus::TASK_ERROR, Status());
  EXPECT_LE(advanced, bound + 5);  // within the cycle after its bound at the latest
  // A lease the lift would not renew has run out: the step ended within the cycle after, and
  // the lease is the lift system's again, with nothing to give back.
  auto lapsed = [ended_at](int64_t until) {return until != -1 && ended_at >= until;};
  for (const int64_t until : {wait_point_until, lift_until}) {
    if (lapsed(until)) {
      EXPECT_LE(ended_at, until + 5) << "ended " << ended_at - until << " s after a lease ran out";
    }
  }
  // No move is left running.
  for (const auto & goal : planner_->Handles()) {
    EXPECT_FALSE(goal->is_active());
  }
  // The step's last door request may still be on its way.
  ASSERT_TRUE(EveryCallReachedTheLift());
  const int opens_at_end = lift_.Count("OperateLiftDoor(open)");
  ride_.reset();
  const bool lift = c.holds & Ride::kHoldsLift;
  const bool wait_point = c.holds & Ride::kHoldsWaitPoint;
  EXPECT_EQ(c.holds, Ride::StepHolds(c.step));
  const bool give_back_lift = lift && !lapsed(lift_until);
  const bool give_back_wait_point = wait_point && !lapsed(wait_point_until);
  EXPECT_TRUE(WaitUntil([&] {
      return lift_.Count("AbandonLiftWaitPoint") - wait_points_before ==
             (give_back_wait_point ? 1 : 0) &&
             lift_.Count("AbandonLift") - lifts_before == (give_back_lift ? 1 : 0) &&
             (!lift || lift_.Count("EndTakeLift") >= 1);
    })) << "wait point " << lift_.Count("AbandonLiftWaitPoint") << ", lift "
        << lift_.Count("AbandonLift") << ", end " << lift_.Count("EndTakeLift");
  // The door is no longer held open once the ride has ended.
  EXPECT_TRUE(EveryCallReachedTheLift());
  EXPECT_EQ(opens_at_end, lift_.Count("OperateLiftDoor(open)"));
  if (!(c.holds & Ride::kHoldsDoor)) {
    EXPECT_EQ(opens_before, opens_at_end);
  }
  // The ride's speed hold is let go; the ride switches nothing on that its end would switch off.
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  for (const task_center::StepSummary & row : Ride::Steps()) {
    EXPECT_TRUE(row.off_at_end.Empty()) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ElevatorWalkTest, ::testing::ValuesIn(RideWalkCases(true)),
  WalkCaseName);

// Every step of the ride cancelled while it waits there (its move under way, or the lift keeping
// it waiting): the ride ends cancelled once its move has stopped, with no move left running, and
// its end gives back what the step holds and ends the lift use of a step that holds the lift.
class ElevatorCancelWalkTest : public ElevatorWalkTest
{
};

TEST_P(ElevatorCancelWalkTest, CancelEndsTheRideAndGivesBackWhatTheStepHolds)
{
  const WalkCase & c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Reach(c.step));
  if (c.step >= Ride::kGoTakeWaitPoint) {
    ASSERT_TRUE(WaitUntil([this] {return lift_.Count("AbandonLiftWaitPoint") >= 1;}));
  }
  const int wait_points_before = lift_.Count("AbandonLiftWaitPoint");
  const int lifts_before = lift_.Count("AbandonLift");
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(ride_->DoCancel());
  }
  ASSERT_TRUE(CycleUntil([this] {
      Advance(1);
      return !ride_->IsAlive();
    })) << "still in step " << ride_->CurrentStep();
  EXPECT_EQ(task_center::TaskStatus::TASK_CANCEL, Status());
  for (const auto & goal : planner_->Handles()) {
    EXPECT_FALSE(goal->is_active());
  }
  ride_.reset();
  const bool lift = c.holds & Ride::kHoldsLift;
  const bool wait_point = c.holds & Ride::kHoldsWaitPoint;
  EXPECT_TRUE(WaitUntil([&] {
      return lift_.Count("AbandonLiftWaitPoint") - wait_points_before == (wait_point ? 1 : 0) &&
             lift_.Count("AbandonLift") - lifts_before == (lift ? 1 : 0) &&
             (!lift || lift_.Count("EndTakeLift") >= 1);
    })) << "wait point " << lift_.Count("AbandonLiftWaitPoint") << ", lift "
        << lift_.Count("AbandonLift") << ", end " << lift_.Count("EndTakeLift");
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ElevatorCancelWalkTest,
  ::testing::ValuesIn(RideWalkCases(false)), WalkCaseName);

}  // namespace
// The steps that hold the car's door, cancelled while their move runs and the planner refuses
// the cancel: the ride stays the lift's user while the robot may be in the doorway, so the door
// is held open and the lease renewed until the move has ended; then the lift use ends.
class ElevatorDoorStopTest : public ElevatorWalkTest
{
};

TEST_P(ElevatorDoorStopTest, RefusedCancelHoldsTheDoorAndTheLeaseUntilTheMoveEnds)
{
  ScriptShortLiftLease([](int) {return lsc::SUCCESS;});
  ASSERT_NO_FATAL_FAILURE(Reach(GetParam().step));
  RefuseCancels();
  const size_t cancels = planner_->CancelRequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(ride_->DoCancel());
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(cancels + 1));
  ASSERT_EQ(task_center::TaskStatus::TASK_CANCELING, ride_->OwnStatus());
  const int opens = lift_.Count("OperateLiftDoor(open)");
  const int renewals = lift_.Count("ContinueUseLift");
  const int ends = lift_.Count("EndTakeLift");
  // A minute of the refused stop: past the door's open time and into the lease's renewal time.
  for (int i = 0; i < 12; ++i) {
    Advance(5);
    Cycles(3);
  }
  EXPECT_TRUE(CycleUntil([&] {
      return lift_.Count("OperateLiftDoor(open)") > opens &&
             lift_.Count("ContinueUseLift") > renewals;
    })) << "door opens " << lift_.Count("OperateLiftDoor(open)") - opens << ", renewals "
        << lift_.Count("ContinueUseLift") - renewals;
  EXPECT_EQ(ends, lift_.Count("EndTakeLift"));
  // The planner takes the next cancel: the move stops, the cancel is over and the lift use ends.
  PlannerServer::Script accept;
  accept.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(accept);
  EXPECT_TRUE(CycleUntil([this] {
      Advance(1);
      return ride_->Link().Requests().end_take_lift.Result() != task_center::LIFT_RESULT_NONE;
    }));
  EXPECT_EQ(task_center::TaskStatus::TASK_CANCEL, Status());
}

// The rows that hold the car's door.
std::vector<WalkCase> DoorWalkCases()
{
  std::vector<WalkCase> cases;
  for (const WalkCase & c : RideWalkCases(false)) {
    if (c.holds & task_center::TakeElevatorTask::kHoldsDoor) {
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DoorSteps, ElevatorDoorStopTest, ::testing::ValuesIn(DoorWalkCases()),
  WalkCaseName);

}  // namespace elevator_ride_test
