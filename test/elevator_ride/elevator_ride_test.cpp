// A whole elevator ride through "do_task" (9/601) against a scripted lift server on 127.0.0.1, a
// scripted planner, and the localization-mode and map-load services; the target floor's map
// files lie in the test's map directory.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nav2_msgs/srv/load_map.hpp>
#include <velkaron_localization_ros_msgs/srv/localization_mode.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "map_files/map_dir_fixture.h"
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
      for (const char * file : {"/map.pgm", "/map.yaml", "/map.pbstream"}) {
        map_files_test::WriteFile(std::string("/") + map + file, "data");
      }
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

    auto params = task_center::g_param_manager;
    params->get_lift_status_freq = 0;
    params->open_door_freq = 0;
    params->take_lift_wait_switch_map_time = 0;
    params->get_lift_dev_info_interval = 0;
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
  // The last requests are sent as the ride ends; wait until the server has them.
  ASSERT_TRUE(WaitUntil([this] {
      return lift_.Count("AbandonLift") == 1 && lift_.Count("OperateLiftDoor(close)") == 2;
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

TEST_F(ElevatorRideTest, QueuedOrderIsRetriedAndGivenUpInTime)
{
  lift_.order_lift = [](int, lsc::OrderLiftRsp * r) {
      r->set_status_code(lsc::ORDER_IN_QUEUE);
      return grpc::Status::OK;
    };
  task_center::g_param_manager->lift_lack_info_reorder_space = 3;
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Call(9, 601, Ride("floor1", "floor2")).code);
  ASSERT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
  EXPECT_GE(lift_.Count("OrderLift"), 2);
  EXPECT_EQ(1u, log.Count("lift order queued for"));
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
// out, ends that use of the lift, lets the car go, orders it again and then rides.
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
  finish(4, true, arrived);    // backed out
  finish(5, true, arrived);    // the lift's waiting point again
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
  ASSERT_TRUE(WaitUntil([&] {return step() == task_center::TakeElevatorTask::kCloseDoor;}));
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

}  // namespace
}  // namespace elevator_ride_test
