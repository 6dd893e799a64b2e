// The task-center status, the station-task error flag and the station-visit record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_task.h"
#include "log_capture.h"
#include "scheduler_thread.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/task/actuator_devices.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task_center_holders.h"
#include "task_center_fixture.h"
#include "waste_manager/waste_manager.h"

namespace task_center_test
{
namespace
{

using task_center::TaskCenterStatus;
using task_center::TASK_CENTER_DOCKING;
using task_center::TASK_CENTER_NORMAL;
using task_center::TASK_CENTER_TELECONTROL;
using task_center::TASK_CENTER_UPGRADE;

struct StatusCase
{
  const char * name;
  TaskCenterStatus from;
  TaskCenterStatus to;
  bool changed;
  std::vector<int32_t> events;
};

void PrintTo(const StatusCase & c, std::ostream * os) {*os << c.name;}

class StatusTransitionTest : public TaskCenterTest, public ::testing::WithParamInterface<StatusCase>
{};

TEST_P(StatusTransitionTest, ChangesOnlyThroughNormal)
{
  const StatusCase & c = GetParam();
  Start();
  LogCapture log;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    task_center_->task_center_status_ = c.from;
    EXPECT_EQ(c.from == c.to || c.changed, task_center_->SetTaskCenterStatus(c.to));
  }
  EXPECT_EQ(c.changed ? c.to : c.from, task_center_->GetTaskCenterStatus());
  const bool refused = c.from != c.to && !c.changed;
  EXPECT_EQ(refused ? 1u : 0u, log.Count("task center status is not normal, can not change"));
  EXPECT_EQ(c.changed ? 1u : 0u, log.Count("Change TaskCenter Status"));

  task_center_->PublishRobotEvent(1, {});  // marker: everything before it has arrived
  ASSERT_TRUE(events_->WaitForMessage([](const RobotEventMsg & m) {return m.event_id == 1;}));
  std::vector<int32_t> expected = c.events;
  expected.push_back(1);
  EXPECT_EQ(expected, EventIds(events_->Messages()));
}

INSTANTIATE_TEST_SUITE_P(
  Table, StatusTransitionTest,
  ::testing::Values(
    StatusCase{"NormalToDocking", TASK_CENTER_NORMAL, TASK_CENTER_DOCKING, true, {10046}},
    StatusCase{"DockingToNormal", TASK_CENTER_DOCKING, TASK_CENTER_NORMAL, true, {10047}},
    StatusCase{"NormalToTeleControl", TASK_CENTER_NORMAL, TASK_CENTER_TELECONTROL, true, {}},
    StatusCase{"UpgradeToNormal", TASK_CENTER_UPGRADE, TASK_CENTER_NORMAL, true, {}},
    StatusCase{"DockingToUpgradeRefused", TASK_CENTER_DOCKING, TASK_CENTER_UPGRADE, false, {}},
    StatusCase{"TeleControlToDockingRefused", TASK_CENTER_TELECONTROL, TASK_CENTER_DOCKING,
      false, {}},
    StatusCase{"DockingToDockingUnchanged", TASK_CENTER_DOCKING, TASK_CENTER_DOCKING, false, {}}),
  [](const ::testing::TestParamInfo<StatusCase> & info) {return info.param.name;});

TEST_F(TaskCenterTest, StationErrorIsReportedOncePerRaise)
{
  Start();
  LogCapture log;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    task_center_->SetErrorStationTaskFlagUnlock(true);
    task_center_->SetErrorStationTaskFlagUnlock(true);
  }
  task_center_->SetErrorStationTaskFlag();  // already set: nothing more
  EXPECT_TRUE(task_center_->error_station_task_flag_);

  task_center::SubTaskStationDesc visit;
  visit.set_clean_time_sec(90);
  task_center_->SetStationInfo(visit, true);  // clears the flag silently
  EXPECT_FALSE(task_center_->error_station_task_flag_);
  EXPECT_EQ(90, task_center_->station_info_.clean_time_sec());
  EXPECT_TRUE(task_center_->station_info_need_return_wait_point);

  task_center_->SetErrorStationTaskFlag();  // raised again
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    task_center_->SetErrorStationTaskFlagUnlock(false);  // cleared silently
  }
  EXPECT_FALSE(task_center_->error_station_task_flag_);

  ASSERT_TRUE(exceptions_->WaitForCount(2));
  task_center_->PublishRobotEvent(1, {});
  ASSERT_TRUE(events_->WaitForMessage([](const RobotEventMsg & m) {return m.event_id == 1;}));
  EXPECT_EQ((std::vector<int32_t>{10045, 10045, 1}), EventIds(events_->Messages()));
  EXPECT_EQ(2u, log.Count("ErrorCode: 100500144, station task happen error, try return tmp point"));
  EXPECT_EQ(2u, exceptions_->Count());
}

TEST_F(TaskCenterTest, DeactivationRefusedWhileNormalWithTasksQueued)
{
  Start();
  LogCapture log;
  task_center_->AddTask(new FakeTask(4, 0, "job"));
  task_center_->deactivate();
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE,
    task_center_->get_current_state().id());
  EXPECT_EQ(1u, log.Count("Task center is not idle"));

  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    ASSERT_TRUE(task_center_->SetTaskCenterStatus(TASK_CENTER_DOCKING));
  }
  task_center_->deactivate();
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE,
    task_center_->get_current_state().id());
}

// A cleanup and another configure bring the task center back, and what the other nodes read of its
// settings meanwhile stays the configured record.
TEST_F(TaskCenterTest, SettingsStayTheConfiguredOnesThroughACleanupAndAnotherConfigure)
{
  Start();
  const auto configured = task_center::g_param_manager.Get();
  ASSERT_TRUE(configured);
  ASSERT_EQ(180, configured->max_mqtt_delay_time);
  ASSERT_EQ(1u, configured->error_code_list.count(100500057));
  task_center_->deactivate();
  task_center_->cleanup();
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED,
    task_center_->get_current_state().id());

  task_center_->configure();

  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE,
    task_center_->get_current_state().id());
  const auto read = task_center::g_param_manager.Get();
  ASSERT_TRUE(read);
  EXPECT_EQ(180, read->max_mqtt_delay_time);
  EXPECT_EQ(10, read->heart_beat_sec);
  EXPECT_EQ(1u, read->error_code_list.count(100500057));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, task_center_->activate().id());
}

// A setting set while the node is unconfigured reaches the record the next configuration fills.
TEST_F(TaskCenterTest, ASettingSetBetweenACleanupAndTheNextConfigureReachesTheSettings)
{
  Start();
  ASSERT_EQ(10, task_center::g_param_manager.Get()->heart_beat_sec);
  task_center_->deactivate();
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED, task_center_->cleanup().id());
  ASSERT_TRUE(task_center_->set_parameter(rclcpp::Parameter("heart_beat_sec", 12)).successful);

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, task_center_->configure().id());

  EXPECT_EQ(12, task_center::g_param_manager.Get()->heart_beat_sec);
}

// Settings the waste handling reads, its own and those it copies from the task center's record,
// set while the node is unconfigured reach it with the next configuration as they reach the
// record: the two never disagree on a setting.
TEST_F(TaskCenterTest, WasteSettingsSetBetweenACleanupAndTheNextConfigureReachTheWasteHandling)
{
  Start();
  task_center_->deactivate();
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED, task_center_->cleanup().id());
  ASSERT_TRUE(task_center_->set_parameter(
      rclcpp::Parameter("waste_within_path_metric", 0.45)).successful);
  ASSERT_TRUE(task_center_->set_parameter(
      rclcpp::Parameter("advance_dis_return_preempted_path", 0.9)).successful);

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, task_center_->configure().id());

  const auto record = task_center::g_param_manager.Get();
  const auto wastes = task_center::g_waste_manager.Get();
  ASSERT_TRUE(record);
  ASSERT_TRUE(wastes);
  EXPECT_FLOAT_EQ(0.9f, record->advance_dis_return_preempted_path);
  EXPECT_FLOAT_EQ(record->advance_dis_return_preempted_path,
    wastes->advance_dis_return_preempted_path_);
  EXPECT_DOUBLE_EQ(0.45, wastes->waste_within_path_metric_);
}

// A configuration refused for a setting out of its range is refused the same way when tried
// again: the settings declared by the first attempt are read, not declared twice.
TEST_F(TaskCenterTest, AConfigurationRefusedForASettingIsRefusedAgainTheSameWay)
{
  task_center::SetTaskCenterInstance(nullptr);
  task_center_ = MakeTaskCenter({rclcpp::Parameter("water_uptake_speed", 1.5)});
  LogCapture log;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto answer = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn::ERROR;
    EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED,
      task_center_->configure(answer).id());
    EXPECT_EQ(rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn::FAILURE,
      answer);
    EXPECT_EQ(static_cast<size_t>(attempt), log.Count("parameter water_uptake_speed is "));
  }
  EXPECT_EQ(0u, log.Count("already been declared"));
}

// The waste display publishes on the topics its settings name, created at every activation: a
// name no topic can have ("", words with a space, a token that starts with a digit) makes that
// activation throw after the scheduler has started and the task service is up. The
// configuration that takes such a name is refused instead, with a line naming the setting, as
// one out of its range is.
TEST_F(TaskCenterTest, ATopicSettingNoTopicCanHaveRefusesTheConfigurationNamingIt)
{
  for (const char * topic : {"", "waste markers", "9markers"}) {
    SCOPED_TRACE(std::string("marker_array_topic = \"") + topic + "\"");
    task_center::SetTaskCenterInstance(nullptr);
    task_center_ = MakeTaskCenter({rclcpp::Parameter("marker_array_topic", std::string(topic))});
    LogCapture log;
    EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED,
      task_center_->configure().id());
    EXPECT_EQ(1u, log.Count("ErrorCode: 100500164, parameter marker_array_topic"));
    task_center::g_waste_manager.Set(nullptr);
    task_center::g_client_manager.Set(nullptr);
  }
}

// Whatever an activation throws on, the center it leaves short of active serves nothing: its
// scheduler does not run and it does not take itself for active.
TEST_F(TaskCenterTest, AnActivationThatFailsOnASettingLeavesNothingServing)
{
  task_center::SetTaskCenterInstance(nullptr);
  task_center_ = MakeTaskCenter({rclcpp::Parameter("waste_pose_array_topic", std::string())});
  if (task_center_->configure().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE) {
    return;  // refused at the configuration: nothing was started
  }
  const uint8_t state = task_center_->activate().id();
  if (state != lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    EXPECT_FALSE(task_center_->IsActive()) << "state " << static_cast<int>(state);
    EXPECT_FALSE(task_center_->task_scheduler_.IsThreadRunning()) << "state " <<
      static_cast<int>(state);
  }
}

// What the process keeps, taken out of its holder for one configuration.
struct KeptCase
{
  const char * name;
  // Takes the process's one out; what it returns puts it back.
  std::function<std::function<void()>()> take_out;
  std::function<bool()> there;
  const char * line;
};

void PrintTo(const KeptCase & c, std::ostream * os) {*os << c.name;}

template<class Kept>
KeptCase KeptIn(const char * name, common_util::InstanceHolder<Kept> & holder, const char * line)
{
  return KeptCase{name,
    [&holder] {
      std::shared_ptr<Kept> kept = holder.Take();
      return std::function<void()>([&holder, kept] {holder.Set(kept);});
    },
    [&holder] {return holder.Get() != nullptr;}, line};
}

class ProcessKeptTest : public TaskCenterTest, public ::testing::WithParamInterface<KeptCase>
{};

// The keeper of goals and the actuator devices are the process's, made where it starts: a task
// center configured in a process that made one of them refuses its configuration and makes none
// of its own.
TEST_P(ProcessKeptTest, AConfigurationInAProcessWithoutItIsRefused)
{
  const KeptCase & c = GetParam();
  task_center::SetTaskCenterInstance(nullptr);
  task_center_ = MakeTaskCenter({});
  ASSERT_TRUE(c.there());
  const std::function<void()> put_back = c.take_out();
  LogCapture log;
  auto answer = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn::ERROR;
  const uint8_t state = task_center_->configure(answer).id();
  const bool made = c.there();
  put_back();

  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED, state);
  EXPECT_EQ(rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn::FAILURE,
    answer);
  EXPECT_FALSE(made);
  EXPECT_EQ(1u, log.Count(c.line));
}

INSTANTIATE_TEST_SUITE_P(
  Kept, ProcessKeptTest,
  ::testing::Values(
    KeptIn("keeper_of_goals", task_center::g_goal_keeper, "the process has no keeper of goals"),
    KeptIn("actuator_devices", task_center::g_actuator_devices,
    "ErrorCode: 100500251, the task center cannot be configured: the process has no actuator "
    "devices")),
  [](const auto & info) {return std::string(info.param.name);});

// A configuration that fails on a setting it cannot read (the error list not given) leaves
// the settings' range check in place: what a peer sets before the next configuration is held
// to its range, and that configuration fills the record with values in range only.
TEST_F(TaskCenterTest, AfterAConfigurationFailedForAMissingListSettingsStayHeldToTheirRanges)
{
  task_center::SetTaskCenterInstance(nullptr);
  task_center_ = std::make_shared<task_center::TaskCenter>(rclcpp::NodeOptions(), task_records_);
  task_center::SetTaskCenterInstance(task_center_);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED,
    task_center_->configure().id());

  EXPECT_FALSE(
    task_center_->set_parameter(rclcpp::Parameter("water_uptake_speed", 1.5)).successful);
  ASSERT_TRUE(task_center_->set_parameter(
      rclcpp::Parameter("error_code_list", kListedCodes)).successful);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, task_center_->configure().id());

  EXPECT_GE(1.0f, task_center::g_param_manager.Get()->water_uptake_speed);
}

// Shut down while it serves, the task center holds the robot, cancels its tasks and stops
// serving: no scheduler, no do_task, nothing left queued.
TEST_F(TaskCenterTest, ShutDownWhileActiveTheCenterHoldsTheRobotCancelsItsTasksAndStopsServing)
{
  velkaron_test::ScopedFakeRobotState robot;
  Start();
  bool deleted = false;
  auto * job = new FakeTask(4, 0, "job");
  job->WatchDeletion(&deleted);
  ASSERT_TRUE(task_center_->AddTask(job));

  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, task_center_->shutdown().id());

  EXPECT_EQ(0.0, robot->effective_speed.load());
  JoinSchedulerThread(*task_center_);
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  EXPECT_TRUE(task_center_->task_queue_.empty());
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(task_center_->do_task_service_);
  EXPECT_FALSE(task_center_->fsm_status_timer_);
}

}  // namespace
}  // namespace task_center_test
