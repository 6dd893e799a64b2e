// The mapping requests (5/301, 5/303, 5/302, 5/4) through "do_task" against scripted mapping and
// localization services: call order, the trajectory to finish, failures, and a mapping call
// that hangs while the task center goes on answering.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <geometry_msgs/msg/twist.hpp>
#include <velkaron_localization_ros_msgs/srv/finish_trajectory.hpp>
#include <velkaron_localization_ros_msgs/srv/get_trajectory_states.hpp>
#include <velkaron_mapping_ros_msgs/srv/cancel_mapping.hpp>
#include <velkaron_mapping_ros_msgs/srv/continue_mapping.hpp>
#include <velkaron_mapping_ros_msgs/srv/get_trajectory_states.hpp>
#include <velkaron_mapping_ros_msgs/srv/start_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/write_state.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>

#include "common_util/time_order.h"
#include "map_files/map_dir_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/map_id_holder.h"
#include "task_center/task/slam_task.h"
#include "task_center/topic_sub_manager.h"

namespace planner_tasks_test
{
namespace
{

using namespace std::chrono_literals;
using LocStates = velkaron_localization_ros_msgs::srv::GetTrajectoryStates;
using LocFinish = velkaron_localization_ros_msgs::srv::FinishTrajectory;
using StartMapping = velkaron_mapping_ros_msgs::srv::StartTrajectory;
using ContinueMapping = velkaron_mapping_ros_msgs::srv::ContinueMapping;
using MappingStates = velkaron_mapping_ros_msgs::srv::GetTrajectoryStates;
using SaveMap = velkaron_mapping_ros_msgs::srv::WriteState;
using CancelMapping = velkaron_mapping_ros_msgs::srv::CancelMapping;
using task_center::TaskStatus;
using velkaron_test::ScriptedService;

velkaron_test::Bytes Work(const std::string & map)
{
  task_center::SlamWork work;
  work.set_map_id(9);
  work.set_map_id_str(map);
  return velkaron_test::ToBytes(work);
}

class MappingTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->sleep_flag_ = false;
    }
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    loc_states_ = Make<LocStates>("loc_get_trajectory_states");
    loc_finish_ = Make<LocFinish>("loc_finish_trajectory");
    start_ = Make<StartMapping>("start_mapping");
    continue_ = Make<ContinueMapping>("continue_mapping");
    states_ = Make<MappingStates>("get_mapping_states");
    save_ = Make<SaveMap>("save_map");
    cancel_ = Make<CancelMapping>("cancel_mapping");
    PaceScheduler();
  }

  // A service that answers with a default reply and records its name in the call order.
  template<typename Srv>
  std::unique_ptr<ScriptedService<Srv>> Make(const std::string & name)
  {
    auto service = std::make_unique<ScriptedService<Srv>>(node_, name);
    AnswerInOrder(*service, name, typename Srv::Response());
    return service;
  }

  template<typename Srv>
  void AnswerInOrder(
    ScriptedService<Srv> & service, const std::string & name, typename Srv::Response reply)
  {
    auto order = order_;
    service.AnswerWith([order, name, reply](const typename Srv::Request &) {
        order->Update([&name](std::vector<std::string> & all) {all.push_back(name);});
        return reply;
      });
  }

  void LocTrajectories(std::vector<int32_t> ids, std::vector<uint8_t> states)
  {
    LocStates::Response reply;
    reply.trajectory_states.trajectory_id = std::move(ids);
    reply.trajectory_states.trajectory_state = std::move(states);
    AnswerInOrder(*loc_states_, "loc_get_trajectory_states", reply);
  }

  std::vector<std::string> Order() const {return order_->Get();}

  // A request whose answer the test waits for later.
  rclcpp::Client<velkaron_test::DoTaskSrv>::SharedFuture Send(
    int32_t model, int32_t cmd, const velkaron_test::Bytes & payload = {})
  {
    auto request = std::make_shared<velkaron_test::DoTaskSrv::Request>();
    request->model = model;
    request->cmd = cmd;
    request->biz_data = payload;
    return client_->async_send_request(request).future.share();
  }

  static velkaron_test::DoTaskSrv::Response Answer(
    const rclcpp::Client<velkaron_test::DoTaskSrv>::SharedFuture & pending)
  {
    if (pending.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return velkaron_test::DoTaskSrv::Response();
    }
    return *pending.get();
  }

  bool EventSeen(int32_t id, std::chrono::milliseconds wait = 5000ms) const
  {
    return events_->WaitForMessage(
      [id](const velkaron_protocol::msg::RobotEvent & e) {return e.event_id == id;}, wait);
  }

  void StartRun()
  {
    const auto response = Call(5, 301, Work(""));
    ASSERT_EQ(0, response.code);
    ASSERT_EQ("success!", response.message);
    order_->Update([](std::vector<std::string> & all) {all.clear();});
  }

  std::shared_ptr<velkaron_test::Watched<std::vector<std::string>>> order_ =
    std::make_shared<velkaron_test::Watched<std::vector<std::string>>>();
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
  std::unique_ptr<ScriptedService<LocStates>> loc_states_;
  std::unique_ptr<ScriptedService<LocFinish>> loc_finish_;
  std::unique_ptr<ScriptedService<StartMapping>> start_;
  std::unique_ptr<ScriptedService<ContinueMapping>> continue_;
  std::unique_ptr<ScriptedService<MappingStates>> states_;
  std::unique_ptr<ScriptedService<SaveMap>> save_;
  std::unique_ptr<ScriptedService<CancelMapping>> cancel_;
};

TEST_F(MappingTest, StartFinishesTheLocalizationTrajectoryAndMakesTheTaskCurrent)
{
  LocTrajectories({3, 5}, {1, 0});
  const auto response = Call(5, 301, Work("ignored"));
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success!", response.message);
  EXPECT_EQ((std::vector<std::string>{"loc_get_trajectory_states", "loc_finish_trajectory",
      "start_mapping"}), Order());
  EXPECT_EQ(5, loc_finish_->Requests().at(0).trajectory_id);
  const auto start = start_->Requests().at(0);
  EXPECT_EQ("/opt/ros/humble/share/velkaron_mapping_ros/configuration_files",
    start.configuration_directory);
  EXPECT_EQ("mapping_lite.lua", start.configuration_basename);
  EXPECT_FALSE(start.use_initial_pose);
  EXPECT_EQ(1.0, start.initial_pose.orientation.w);
  EXPECT_EQ(0, start.relative_to_trajectory_id);
  EXPECT_TRUE(EventSeen(10008));

  auto * current = Current();
  ASSERT_NE(nullptr, current);
  EXPECT_EQ(5, current->model_);
  EXPECT_EQ(TaskStatus::TASK_RUNNING, current->GetTaskStatus());
  EXPECT_EQ(0u, current->task_id_.find("slamtask_work_"));
  EXPECT_EQ(1u, QueueSize());

  // Busy now; and the queue takes no other task while mapping runs.
  EXPECT_EQ("TaskCenter is busy", Call(5, 301, Work("")).message);
  velkaron_protocol::msg::TaskCenterFsmStatus fsm;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    fsm = center_->GetFsmStatus();
  }
  EXPECT_EQ(task_center::FSM_SUB_STATUS_SLAM, fsm.sub_status);
}

struct FinishCase
{
  const char * name;
  std::vector<int32_t> ids;
  std::vector<uint8_t> states;
  std::vector<int32_t> finished;
};

void PrintTo(const FinishCase & c, std::ostream * os) {*os << c.name;}

class TrajectoryFinish : public MappingTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(TrajectoryFinish, OnlyTheFirstActiveTrajectoryIsFinished)
{
  const FinishCase & c = GetParam();
  LocTrajectories(c.ids, c.states);
  ASSERT_EQ(0, Call(5, 301, Work("")).code);
  std::vector<int32_t> finished;
  for (const auto & request : loc_finish_->Requests()) {
    finished.push_back(request.trajectory_id);
  }
  EXPECT_EQ(c.finished, finished);
  EXPECT_EQ(1u, start_->RequestCount());
}

INSTANTIATE_TEST_SUITE_P(
  Table, TrajectoryFinish,
  ::testing::Values(
    FinishCase{"NoTrajectory", {}, {}, {}},
    FinishCase{"NoneActive", {3, 5}, {1, 2}, {}},
    FinishCase{"SecondActive", {3, 5}, {1, 0}, {5}},
    FinishCase{"BothActive", {3, 5}, {0, 0}, {3}}),
  [](const ::testing::TestParamInfo<FinishCase> & info) {return info.param.name;});

TEST_F(MappingTest, FailedTrajectoryFinishEndsTheStartBeforeMapping)
{
  LocTrajectories({3}, {0});
  loc_finish_->Remove();
  const auto response = Call(5, 301, Work(""));
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("Start Slam Task Error!", response.message);
  EXPECT_EQ(0u, start_->RequestCount());
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(nullptr, Current());
  // Idle again: a new start is served.
  loc_finish_->Restore();
  EXPECT_EQ(0, Call(5, 301, Work("")).code);
}

TEST_F(MappingTest, BusyTaskCenterStartsNothing)
{
  QueueCurrent(4, "job");
  EXPECT_EQ("TaskCenter is busy", Call(5, 301, Work("")).message);
  EXPECT_EQ("TaskCenter is busy", Call(5, 303, Work("m1")).message);
  EXPECT_TRUE(Order().empty());
}

TEST_F(MappingTest, ContinueNamesTheMapStateFile)
{
  // The robot holds the map it continues.
  for (const char * file : {"/m1/map.pgm", "/m1/map.yaml", "/m1/map.pbstream"}) {
    map_files_test::WriteFile(file, "data");
  }
  const auto response = Call(5, 303, Work("m1"));
  EXPECT_EQ(0, response.code);
  EXPECT_EQ((std::vector<std::string>{"loc_get_trajectory_states", "continue_mapping"}), Order());
  const auto request = continue_->Requests().at(0);
  EXPECT_EQ(map_files_test::MapDir() + "/m1/map.pbstream", request.state_filename);
  EXPECT_EQ("mapping_lite.lua", request.configuration_basename);
  ASSERT_NE(nullptr, Current());
  EXPECT_EQ(0u, Current()->task_id_.find("slamtask_continue_"));
}

TEST_F(MappingTest, ContinueWithAMapIdOutsideTheMapDirectoryIsRefused)
{
  const auto response = Call(5, 303, Work("../m1"));
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("Continue Slam Task Error!", response.message);
  EXPECT_TRUE(Order().empty());
}

TEST_F(MappingTest, CompleteSavesTheMapAndEndsTheRun)
{
  StartRun();
  task_center::CurrentMapId.Set("before");
  const auto response = Call(5, 302, Work("m2"));
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success", response.message);
  EXPECT_EQ((std::vector<std::string>{"get_mapping_states", "save_map"}), Order());
  EXPECT_EQ(map_files_test::MapDir() + "/m2/map.pbstream", save_->Requests().at(0).filename);
  EXPECT_TRUE(save_->Requests().at(0).include_unfinished_submaps);
  EXPECT_TRUE(EventSeen(10009));
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ("before", task_center::CurrentMapId.Get());
  task_center::CurrentMapId.Set("");
}

TEST_F(MappingTest, FailedSaveEndsTheRunInErrorWithoutACancel)
{
  StartRun();
  save_->Remove();
  const auto response = Call(5, 302, Work("m2"));
  EXPECT_EQ(10004, response.code);
  EXPECT_EQ("call slam service failed", response.message);
  EXPECT_EQ(0u, cancel_->RequestCount());
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
}

TEST_F(MappingTest, CompleteWithAMapIdOutsideTheMapDirectoryKeepsTheRun)
{
  StartRun();
  const auto response = Call(5, 302, Work("../m2"));
  EXPECT_EQ(10009, response.code);
  EXPECT_TRUE(Order().empty());
  ASSERT_NE(nullptr, Current());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, Current()->GetTaskStatus());
}

// A map id that the location and map-set requests refuse (it is no single token of the history
// file) would leave a saved map that no later request can ever put to use: the complete is
// refused before the save, and the run goes on.
TEST_F(MappingTest, CompleteWithAMapIdNoLaterRequestCanUseKeepsTheRun)
{
  StartRun();
  const auto response = Call(5, 302, Work("floor 2"));
  EXPECT_EQ(10009, response.code) << response.message;
  EXPECT_TRUE(Order().empty());
  EXPECT_EQ(0u, save_->RequestCount());
  ASSERT_NE(nullptr, Current());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, Current()->GetTaskStatus());
}

// Continuing a map this robot does not hold can never succeed; the robot's localization
// trajectory is not finished for it.
TEST_F(MappingTest, ContinueOfAMapTheRobotDoesNotHoldEndsNoLocalization)
{
  LocTrajectories({3}, {0});
  const auto response = Call(5, 303, Work("absent"));
  EXPECT_EQ(10009, response.code) << response.message;
  EXPECT_EQ(0u, loc_finish_->RequestCount());
  EXPECT_EQ(0u, continue_->RequestCount());
  EXPECT_EQ(nullptr, Current());
}

TEST_F(MappingTest, CancelEndsTheRunWithoutAnEvent)
{
  StartRun();
  events_->Clear();
  const auto response = Call(5, 4);
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success", response.message);
  EXPECT_EQ(std::vector<std::string>{"cancel_mapping"}, Order());
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  // The next run's start event comes after anything the cancelled run published.
  StartRun();
  ASSERT_TRUE(EventSeen(10008));
  for (const auto & event : events_->Messages()) {
    EXPECT_NE(10009, event.event_id);
  }
}

// The scheduler steps the task while "cancel_mapping" is under way: it must not start mapping
// again, and the cancel's outcome stays the task's last status.
TEST_F(MappingTest, SchedulerStepsDuringACancelStartNothing)
{
  StartRun();
  cancel_->HoldAnswers(CancelMapping::Response());
  velkaron_test::LogCapture log;
  const auto pending = Send(5, 4);
  ASSERT_TRUE(cancel_->WaitForRequests(1));
  const size_t steps = log.Count("SlamTask DoTask");
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("SlamTask DoTask") > steps;}));
  cancel_->Release();
  const auto response = Answer(pending);
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success", response.message);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  // The held services answer outside the call order.
  EXPECT_TRUE(Order().empty());
  EXPECT_EQ(1u, cancel_->RequestCount());
  EXPECT_EQ(1u, start_->RequestCount());
}

// The run is deleted while "cancel_mapping" is held (a shutdown empties the queue so): the
// cancel's answer then reaches nothing of the deleted task, and the task center goes on.
TEST_F(MappingTest, RunDeletedWhileACancelIsHeldIsNotTouchedByTheCancel)
{
  StartRun();
  cancel_->HoldAnswers(CancelMapping::Response());
  const auto pending = Send(5, 4);
  ASSERT_TRUE(cancel_->WaitForRequests(1));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    for (auto * task : center_->task_queue_) {
      delete task;
    }
    center_->task_queue_.clear();
    center_->current_task_ = nullptr;
  }
  velkaron_test::LogCapture log;
  cancel_->Release();
  const auto response = Answer(pending);
  EXPECT_EQ(0, response.code);
  EXPECT_EQ(1u, log.Count("SlamTask the run was deleted before its step ended"));
  EXPECT_EQ(0, Call(5, 301, Work("")).code);
}

// The save ends while a recovery is between its read of the paused status and its write of the
// status it saved: the run still ends with the save.
TEST_F(MappingTest, SaveEndingWhileTheRecoveryRestoresTheStatusEndsTheRun)
{
  StartRun();
  save_->HoldAnswers(SaveMap::Response());
  const auto complete = Send(5, 302, Work("m2"));
  ASSERT_TRUE(save_->WaitForRequests(1));
  ASSERT_EQ(0, Call(7, 504).code);
  velkaron_test::LogCapture log;
  log.HoldLinesContaining("SingleTask::DoRecover");
  const auto recover = Send(7, 505);
  ASSERT_TRUE(velkaron_test::WaitUntil([&log] {return log.Count("SingleTask::DoRecover") == 1;}));
  save_->Release();
  // Replied once the save's end has left the mapping thread.
  EXPECT_EQ(0, Answer(complete).code);
  log.ReleaseHeld();
  EXPECT_EQ(0, Answer(recover).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ(0, Call(5, 301, Work("")).code);
}

// A complete while the run is paused saves the map and ends the run without a resume.
TEST_F(MappingTest, CompleteWhilePausedEndsTheRun)
{
  StartRun();
  ASSERT_EQ(0, Call(7, 504).code);
  EXPECT_EQ(0, Call(5, 302, Work("m2")).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ(0, Call(5, 301, Work("")).code);
}

// A cancel-all while the map is saved waits for the save; the finished run is then removed
// without a cancel or a new start, and the task center takes work again.
TEST_F(MappingTest, CancelAllDuringASaveEndsWithTheSave)
{
  StartRun();
  save_->HoldAnswers(SaveMap::Response());
  const auto pending = Send(5, 302, Work("m2"));
  ASSERT_TRUE(save_->WaitForRequests(1));
  EXPECT_EQ(0, Call(7, 506).code);
  save_->Release();
  EXPECT_EQ(0, Answer(pending).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->task_queue_.empty() && !center_->cancel_all_flag_;
    }));
  EXPECT_EQ(std::vector<std::string>{"get_mapping_states"}, Order());
  EXPECT_EQ(1u, save_->RequestCount());
  EXPECT_EQ(0u, cancel_->RequestCount());
  EXPECT_EQ(1u, start_->RequestCount());
  EXPECT_EQ(0, Call(5, 301, Work("")).code);
}

struct StatusDuringStartCase
{
  const char * name;
  int32_t model;
  int32_t cmd;
  int32_t code;
  task_center::TaskCenterStatus status;
  int32_t leave_cmd;
};

void PrintTo(const StatusDuringStartCase & c, std::ostream * os) {*os << c.name;}

class StatusDuringStart : public MappingTest,
  public ::testing::WithParamInterface<StatusDuringStartCase> {};

// A mapping start under way counts as mapping: the upgrade is refused, remote control is let in
// as it is beside a current mapping run.
TEST_P(StatusDuringStart, MappingStartUnderWayCountsAsMapping)
{
  const StatusDuringStartCase & c = GetParam();
  start_->HoldAnswers(StartMapping::Response());
  const auto pending = Send(5, 301, Work(""));
  ASSERT_TRUE(start_->WaitForRequests(1));
  EXPECT_EQ(c.code, Call(c.model, c.cmd).code);
  EXPECT_EQ(c.status, Status());
  start_->Release();
  EXPECT_EQ("success!", Answer(pending).message);
  ASSERT_NE(nullptr, Current());
  EXPECT_EQ(5, Current()->model_);
  Call(c.model, c.leave_cmd);
}

INSTANTIATE_TEST_SUITE_P(
  Table, StatusDuringStart,
  ::testing::Values(
    StatusDuringStartCase{"Upgrade", 300, 30001, 40001, task_center::TASK_CENTER_NORMAL, 30002},
    StatusDuringStartCase{"TeleControl", 7, 501, 0, task_center::TASK_CENTER_TELECONTROL, 502}),
  [](const ::testing::TestParamInfo<StatusDuringStartCase> & info) {return info.param.name;});

TEST_F(MappingTest, CompleteOrCancelWithoutAMappingRun)
{
  for (const int32_t cmd : {302, 4}) {
    const auto response = Call(5, cmd, Work("m2"));
    EXPECT_EQ(10009, response.code);
    EXPECT_EQ("current task is not slam", response.message);
  }
  EXPECT_TRUE(Order().empty());
}

// While the mapping node holds the save, the task center goes on answering: neither the
// "do_task" service nor the task-center mutex waits for the save.
TEST_F(MappingTest, HangingSaveDoesNotHoldUpOtherRequests)
{
  StartRun();
  save_->HoldAnswers(SaveMap::Response());
  const auto pending = Send(5, 302, Work("m2"));
  ASSERT_TRUE(save_->WaitForRequests(1));

  const auto query = Call(101, 1001);
  EXPECT_EQ(0, query.code);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_NE(nullptr, center_->current_task_);
  }
  EXPECT_EQ(std::future_status::timeout, pending.wait_for(0ms));

  save_->Release();
  EXPECT_EQ(0, Answer(pending).code);
}

// A cancel that comes while a start is under way is refused: the run is not current yet, and
// answering success would let the start go on with nothing cancelled.
TEST_F(MappingTest, CancelDuringAStartIsRefusedAndTheStartGoesOn)
{
  start_->HoldAnswers(StartMapping::Response());
  const auto pending = Send(5, 301, Work(""));
  ASSERT_TRUE(start_->WaitForRequests(1));
  for (const int32_t cmd : {503, 506}) {
    const auto response = Call(7, cmd);
    EXPECT_EQ(40001, response.code) << cmd;
    EXPECT_EQ("TaskCenter is busy", response.message) << cmd;
  }
  start_->Release();
  EXPECT_EQ(0, Answer(pending).code);
  // The run the cancels were refused for is current, and a cancel now reaches it.
  auto * current = Current();
  ASSERT_NE(nullptr, current);
  EXPECT_EQ(5, current->model_);
  EXPECT_EQ(0u, cancel_->RequestCount());
  EXPECT_EQ(0, Call(7, 503).code);
  EXPECT_TRUE(cancel_->WaitForRequests(1));
}

// The exception center's pause refused as busy while a start is under way stops nothing then,
// but the run that start makes current starts with the robot stopped for the center.
TEST_F(MappingTest, CenterPauseRefusedDuringAStartHoldsTheRun)
{
  velkaron_test::ScopedFakeRobotState robot;
  start_->HoldAnswers(StartMapping::Response());
  const auto pending = Send(5, 301, Work(""));
  ASSERT_TRUE(start_->WaitForRequests(1));
  const auto refused =
    Call(7, 504, velkaron_test::FromString(common_util::kExceptionCenterRequester));
  EXPECT_EQ(40001, refused.code);
  EXPECT_EQ(1.0, robot->effective_speed.load());
  start_->Release();
  EXPECT_EQ(0, Answer(pending).code);
  ASSERT_NE(nullptr, Current());
  EXPECT_EQ(0.0, robot->effective_speed.load()) << "the run drives with the center's pause refused";
}

// A mapping start under way when the task center shuts down ends with the node: nothing is
// left current in a node that serves no more, and the mapping the start began is cancelled
// again rather than left running with nobody to complete or cancel it.
TEST_F(MappingTest, AStartUnderWayWhenTheCenterShutsDownLeavesNoRunBehind)
{
  velkaron_test::ScopedFakeRobotState robot;
  start_->HoldAnswers(StartMapping::Response());
  const auto pending = Send(5, 301, Work(""));
  ASSERT_TRUE(start_->WaitForRequests(1));
  StopPacing();

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  start_->Release();
  // The start has ended once its thread has.
  ASSERT_EQ(0u, center_->mapping_threads_.JoinAllWithin(10s));

  EXPECT_EQ(nullptr, Current()) << "a mapping run is current in a node that is shut down";
  EXPECT_EQ(0u, QueueSize());
  EXPECT_TRUE(cancel_->WaitForRequests(1)) << "the mapping the start began goes on";
}

// A mapping run driven by tele-control lets the task center be deactivated; the shutdown that
// follows cancels the run. The mapping answers the cancel at once, yet the run stays current in
// the node that is shut down: nothing is left to take the cancel's end.
TEST_F(MappingTest, AShutdownAfterADeactivationUnderTeleControlEndsTheMappingRun)
{
  velkaron_test::ScopedFakeRobotState robot;
  StartRun();
  ASSERT_EQ(0, Call(7, 501).code);
  // From here only the task center's own scheduler runs cycles, as on the robot.
  StopPacing();
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  velkaron_test::LogCapture log;

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  ASSERT_TRUE(cancel_->WaitForRequests(1)) << "the run was not cancelled";
  // The cancel's step has ended once its thread has.
  ASSERT_EQ(0u, center_->mapping_threads_.JoinAllWithin(10s));

  EXPECT_EQ(nullptr, Current()) << "a mapping run is current in a node that is shut down";
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the run's cancel took no time";
}

// While a shutdown lets a mapping run under tele-control wind down (the mapping's answer to
// the cancel still to come), the robot is held: an operator's drive that comes meanwhile does
// not reach the base, whose last command is the stop.
TEST_F(MappingTest, ADriveWhileTheCenterShutsDownDoesNotReachTheBase)
{
  velkaron_test::ScopedFakeRobotState robot;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  velkaron_test::TopicInjector<geometry_msgs::msg::Twist> tele(node_, "tele_keyboard_www");
  ASSERT_TRUE(tele.WaitForSubscribers());
  StartRun();
  ASSERT_EQ(0, Call(7, 501).code);
  geometry_msgs::msg::Twist creep;
  creep.linear.x = 0.1;
  tele.Publish(creep);
  ASSERT_TRUE(cmd_vel.WaitForMessage(
      [](const geometry_msgs::msg::Twist & m) {return m.linear.x == 0.1;}));
  cancel_->HoldAnswers(CancelMapping::Response());
  StopPacing();
  velkaron_test::LogCapture log;

  auto shutdown = std::async(std::launch::async, [this] {return center_->shutdown().id();});
  ASSERT_TRUE(cancel_->WaitForRequests(1)) << "the shutdown did not cancel the run";
  geometry_msgs::msg::Twist drive;
  drive.linear.x = 0.3;
  tele.Publish(drive);
  // The drive has been handled once it reaches the base, once the center says it is no longer
  // in tele-control, or once it listens no more.
  const auto forwarded = [](const geometry_msgs::msg::Twist & m) {return m.linear.x == 0.3;};
  const bool handled = velkaron_test::WaitUntil([&] {
        return cmd_vel.WaitForMessage(forwarded, 0ms) ||
        log.Count("not in telecontrol state") > 0 || tele.SubscriberCount() == 0;
      }, 10s);
  cancel_->Release();
  ASSERT_EQ(std::future_status::ready, shutdown.wait_for(30s));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, shutdown.get());
  ASSERT_TRUE(handled);
  // The stop the center publishes as it lets the base go comes after all it published before.
  ASSERT_TRUE(cmd_vel.WaitFor([](const std::vector<geometry_msgs::msg::Twist> & all) {
      return !all.empty() && all.back() == geometry_msgs::msg::Twist();
    }, 10s));

  EXPECT_EQ(0.0, robot->effective_speed.load());
  for (const auto & command : cmd_vel.Messages()) {
    EXPECT_NE(0.3, command.linear.x) << "a drive reached the base while the center shut down";
  }
  task_center::TopicSubTeleControl::StopIdleCheck();
}

}  // namespace
}  // namespace planner_tasks_test
