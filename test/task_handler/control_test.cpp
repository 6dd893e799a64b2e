// The control requests across task-center states: normal, tele-control, upgrade, docking, with
// and without a current task.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/twist.hpp>

#include "cloud/station_map_writer.h"
#include "common_util/time_order.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "support/task_center/scripted_task.h"
#include "robot/task_center.pb.h"
#include "task_center/map_id_holder.h"
#include "task_center/log_capture.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/composite_steps.h"
#include "task_center/task_handler.h"
#include "task_center/topic_sub_manager.h"

namespace task_handler_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace
{

using task_center::TASK_CENTER_DOCKING;
using task_center::TASK_CENTER_NORMAL;
using task_center::TASK_CENTER_TELECONTROL;
using task_center::TASK_CENTER_UPGRADE;
using task_center::TaskCenterStatus;

// What the task center holds before a status request.
enum class Before {kIdle, kQueued, kMappingCurrent, kTele, kUpgrade, kDocking, kDockingMapping};

struct StatusCase
{
  const char * name;
  Before setup;
  int32_t model;
  int32_t cmd;
  int32_t code;
  std::string message;
  TaskCenterStatus after;
};

std::ostream & operator<<(std::ostream & out, const StatusCase & c)
{
  return out << c.name;
}

const char kBusy[] = "TaskCenter is busy";
const char kSuccess[] = "success!";

const std::vector<StatusCase> kStatusCases = {
  {"TeleStartIdle", Before::kIdle, 7, 501, 0, kSuccess, TASK_CENTER_TELECONTROL},
  {"TeleStartAgain", Before::kTele, 7, 501, 0, kSuccess, TASK_CENTER_TELECONTROL},
  {"TeleStartWithQueuedTask", Before::kQueued, 7, 501, 40001, kBusy, TASK_CENTER_NORMAL},
  {"TeleStartDuringMapping", Before::kMappingCurrent, 7, 501, 0, kSuccess,
    TASK_CENTER_TELECONTROL},
  {"TeleStartWhileUpgrading", Before::kUpgrade, 7, 501, 40001, kBusy, TASK_CENTER_UPGRADE},
  {"TeleStartDockedWhileMapping", Before::kDockingMapping, 7, 501, 10009,
    "TaskCenter status is not normal", TASK_CENTER_DOCKING},
  {"TeleStop", Before::kTele, 7, 502, 0, kSuccess, TASK_CENTER_NORMAL},
  {"TeleStopWhenNormal", Before::kIdle, 7, 502, 0, kSuccess, TASK_CENTER_NORMAL},
  {"TeleStopKeepsUpgrade", Before::kUpgrade, 7, 502, 0, kSuccess, TASK_CENTER_UPGRADE},
  {"TeleStopKeepsDocking", Before::kDocking, 7, 502, 0, kSuccess, TASK_CENTER_DOCKING},
  {"UpgradeWithQueuedTask", Before::kQueued, 300, 30001, 40001, kBusy, TASK_CENTER_NORMAL},
  {"UpgradeWhileDocking", Before::kDocking, 300, 30001, 40001, kBusy, TASK_CENTER_DOCKING},
  {"UpgradeDuringTele", Before::kTele, 300, 30001, 40001, kBusy, TASK_CENTER_TELECONTROL},
  {"UpgradeLeaveDuringTele", Before::kTele, 300, 30002, 10009, "TaskCenter is not in OTA status",
    TASK_CENTER_TELECONTROL},
  {"LeaveDocking", Before::kDocking, 200, 40001, 0, kSuccess, TASK_CENTER_NORMAL},
  {"LeaveDockingWhenNormal", Before::kIdle, 200, 40001, 0, kSuccess, TASK_CENTER_NORMAL},
  {"LeaveDockingKeepsUpgrade", Before::kUpgrade, 200, 40001, 0, kSuccess, TASK_CENTER_UPGRADE},
  {"CancelAllLeavesDocking", Before::kDocking, 7, 506, 0, kSuccess, TASK_CENTER_NORMAL},
  {"CancelAllKeepsUpgrade", Before::kUpgrade, 7, 506, 0, kSuccess, TASK_CENTER_UPGRADE},
};

class StatusRequestTest : public DoTaskTest, public ::testing::WithParamInterface<StatusCase>
{
protected:
  void Prepare(Before setup)
  {
    switch (setup) {
      case Before::kIdle:
        return;
      case Before::kQueued:
        Queue(std::make_unique<ControlTask>(4, "waiting"), false);
        return;
      case Before::kMappingCurrent:
        QueueCurrent(5, "slam");
        return;
      case Before::kTele:
        EnterStatus(TASK_CENTER_TELECONTROL);
        return;
      case Before::kUpgrade:
        EnterStatus(TASK_CENTER_UPGRADE);
        return;
      case Before::kDocking:
        EnterStatus(TASK_CENTER_DOCKING);
        return;
      case Before::kDockingMapping:
        EnterStatus(TASK_CENTER_DOCKING);
        QueueCurrent(5, "slam");
        return;
    }
  }
};

TEST_P(StatusRequestTest, AnswersAndLeavesStatus)
{
  const StatusCase & c = GetParam();
  Prepare(c.setup);
  const DoTaskSrv::Response response = Call(c.model, c.cmd);
  EXPECT_EQ(response.code, c.code);
  EXPECT_EQ(response.message, c.message);
  EXPECT_EQ(Status(), c.after);
}

INSTANTIATE_TEST_SUITE_P(States, StatusRequestTest, ::testing::ValuesIn(kStatusCases),
  [](const ::testing::TestParamInfo<StatusCase> & info) {return std::string(info.param.name);});

TEST_F(DoTaskTest, UpgradeEnterAndLeave)
{
  DoTaskSrv::Response response = Call(300, 30001);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "");
  EXPECT_EQ(Status(), TASK_CENTER_UPGRADE);

  response = Call(300, 30001);
  EXPECT_EQ(response.code, 40001);
  EXPECT_EQ(response.message, kBusy);

  response = Call(300, 30002);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "");
  EXPECT_EQ(Status(), TASK_CENTER_NORMAL);

  response = Call(300, 30002);
  EXPECT_EQ(response.code, 10009);
  EXPECT_EQ(response.message, "TaskCenter is not in OTA status");
}

// Shut down while an operator drives the robot by tele-control, the task center leaves it
// standing: the last command the base got is a stop, not the operator's last drive.
TEST_F(DoTaskTest, AShutdownDuringTeleControlLeavesTheRobotStopped)
{
  ScopedFakeRobotState robot;
  TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  TopicInjector<geometry_msgs::msg::Twist> tele(node_, "tele_keyboard_www");
  ASSERT_TRUE(tele.WaitForSubscribers());
  ASSERT_EQ(0, Call(7, 501).code);
  geometry_msgs::msg::Twist drive;
  drive.linear.x = 0.3;
  tele.Publish(drive);
  ASSERT_TRUE(cmd_vel.WaitForMessage(
      [](const geometry_msgs::msg::Twist & m) {return m.linear.x == 0.3;}));

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back() == geometry_msgs::msg::Twist();
    }, std::chrono::seconds(10))) << "the last command the robot got drives it";
  task_center::TopicSubTeleControl::StopIdleCheck();
}

// A mapping run driven by tele-control does not outlive the task center: whether the
// deactivation asked meanwhile is refused or taken, the shutdown that follows leaves no run in a
// node that serves no more.
TEST_F(DoTaskTest, AMappingRunUnderTeleControlEndsWithADeactivationAndShutdown)
{
  ScopedFakeRobotState robot;
  const auto deleted = QueueCurrent(5, "slam")->deleted;
  EnterStatus(TASK_CENTER_TELECONTROL);

  center_->deactivate();
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_TRUE(deleted->load()) << "a mapping run is left in a node that is shut down";
  EXPECT_EQ(0u, QueueSize());
}

// A job resting at the station while the robot sleeps is shut down with the task center: its
// cancel ends with the job's next step, as a job's cancel closes its parts, so the shutdown lets
// it wind down instead of giving up on it once its bound has passed.
TEST_F(DoTaskTest, AShutdownWhileTheRobotSleepsLetsTheRestingJobWindDown)
{
  ScopedFakeRobotState robot;
  auto deleted = std::make_shared<std::atomic<bool>>(false);
  auto * job = new ScriptedTask(4, 0, "job");
  job->fsm_status = task_center::FSM_DOCKING;
  job->on_delete = [deleted](ScriptedTask &) {deleted->store(true);};
  job->on_cancel = [](ScriptedTask & task) {
      task.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  job->on_do_task = [](ScriptedTask & task) {
      if (task.GetTaskStatus() == TaskStatus::TASK_CANCELING) {
        task.Set(TaskStatus::TASK_CANCEL);
      }
      return true;
    };
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job->Set(TaskStatus::TASK_RUNNING);
    center_->EnqueueUnlock(job);
    center_->current_task_ = job;
    center_->current_priority_ = job->GetPriority();
    center_->sleep_flag_ = true;
  }
  task_center_test::LogCapture log;

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_TRUE(deleted->load()) << "the job was left in a node that is shut down";
  EXPECT_EQ(0u, log.Count("tasks still winding down"));
}

// ---- Cancel, pause and resume of the current task.

TEST_F(DoTaskTest, CancelAtOnceDeletesOnlyTheCurrentTask)
{
  ControlTask * current = QueueCurrent(4, "job");
  const auto deleted = current->deleted;
  // A queued job that happens to carry the same id must survive.
  ControlTask * twin = Queue(std::make_unique<ControlTask>(4, "job"), false);
  const auto twin_deleted = twin->deleted;

  const DoTaskSrv::Response response = Call(7, 503);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  EXPECT_TRUE(deleted->load());
  EXPECT_FALSE(twin_deleted->load());
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(QueueSize(), 1u);
}

TEST_F(DoTaskTest, PendingCancelKeepsTaskCurrentAndIsNotRepeated)
{
  ControlTask * current = QueueCurrent();
  current->cancel = ControlTask::Cancel::kPending;

  EXPECT_EQ(Call(7, 503).code, 0);
  EXPECT_EQ(Current(), current);
  EXPECT_EQ(current->GetTaskStatus(), TaskStatus::TASK_CANCELING);

  task_center_test::LogCapture logs;
  const DoTaskSrv::Response again = Call(7, 503);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.message, kSuccess);
  EXPECT_EQ(logs.Count("Disable assert current task"), 1u);
  EXPECT_EQ(current->cancel_calls.load(), 1);
  EXPECT_EQ(QueueSize(), 1u);
}

TEST_F(DoTaskTest, RefusedCancelFails)
{
  ControlTask * current = QueueCurrent();
  current->cancel = ControlTask::Cancel::kRefused;
  const DoTaskSrv::Response response = Call(7, 503);
  EXPECT_EQ(response.code, 10009);
  EXPECT_EQ(response.message, "fail!");
  EXPECT_EQ(Current(), current);
}

// A job cancelled for its lost lease stays current until the scheduler's next step removes it.
// The operator's cancel landing meanwhile finds the job already cancelled: it is answered
// success.
TEST_F(DoTaskTest, ACancelOfAJobAlreadyCancelledForItsLostLeaseSucceeds)
{
  auto * job = new ScriptedComposite(4, 0, "job");
  auto stage = MakeSub("stage", TaskStatus::TASK_RUNNING);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job->sub_task_ = stage;
    job->SetOwn(TaskStatus::TASK_RUNNING);
    center_->EnqueueUnlock(job);
    center_->current_task_ = job;
    center_->current_priority_ = job->GetPriority();
  }
  ASSERT_TRUE(task_center::CancelOnLeaseLoss(job)());
  ASSERT_EQ(Current(), job);
  ASSERT_EQ(TaskStatus::TASK_CANCEL, job->GetTaskStatus());

  const DoTaskSrv::Response response = Call(7, 503);
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(response.message, kSuccess);
}

TEST_F(DoTaskTest, PauseThenResume)
{
  ControlTask * current = QueueCurrent();
  EXPECT_EQ(Call(7, 504).code, 0);
  EXPECT_EQ(current->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  // Pausing a paused task asks nothing more of it.
  EXPECT_EQ(Call(7, 504).code, 0);
  EXPECT_EQ(current->pause_calls.load(), 1);
  EXPECT_EQ(Call(7, 505).code, 0);
  EXPECT_EQ(current->GetTaskStatus(), TaskStatus::TASK_RUNNING);
}

TEST_F(DoTaskTest, PauseToggleAlternates)
{
  ControlTask * current = QueueCurrent();
  DoTaskSrv::Response response = Call(200, 5);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  EXPECT_EQ(current->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  response = Call(200, 5);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(current->GetTaskStatus(), TaskStatus::TASK_RUNNING);
}

TEST_F(DoTaskTest, FailedPauseAndResumeFail)
{
  ControlTask * current = QueueCurrent();
  current->pause_result = false;
  DoTaskSrv::Response response = Call(7, 504);
  EXPECT_EQ(response.code, 10009);
  EXPECT_EQ(response.message, "fail!");
  EXPECT_EQ(Call(200, 5).code, 10009);

  current->pause_result = true;
  current->recover_result = false;
  ASSERT_EQ(Call(7, 504).code, 0);
  response = Call(7, 505);
  EXPECT_EQ(response.code, 10009);
  EXPECT_EQ(response.message, "fail!");
  EXPECT_EQ(Call(200, 5).code, 10009);
}

// The operator's resume is answered success with no task running; it is still the operator's
// resume, which lets go of the holds waiting for it (an exception center's wheel lock).
TEST_F(DoTaskTest, OperatorsResumeWithoutATaskIsNotedAsTheOperatorsResume)
{
  const common_util::TimeOrder before = common_util::NextTimeOrder();
  ASSERT_EQ(Current(), nullptr);
  ASSERT_EQ(Call(7, 505).code, 0);
  EXPECT_TRUE(task_center::GetRobotState()->OperatorResumedSince(before));
}

// A task being cancelled refuses pause and resume: a refusal, so never code 0.
TEST_F(DoTaskTest, CancellingTaskRefusesPauseAndResume)
{
  ControlTask * current = QueueCurrent();
  current->cancel = ControlTask::Cancel::kPending;
  ASSERT_EQ(Call(7, 503).code, 0);
  for (const auto & pair : std::vector<std::pair<int32_t, int32_t>>{{7, 504}, {7, 505}, {200, 5}}) {
    const DoTaskSrv::Response response = Call(pair.first, pair.second);
    EXPECT_EQ(response.code, 10009) << pair.first << "/" << pair.second;
    EXPECT_EQ(response.message, "Disable assert current task!");
  }
  EXPECT_EQ(current->pause_calls.load(), 0);
  EXPECT_EQ(current->recover_calls.load(), 0);
}

// ---- Cancel everything.

TEST_F(DoTaskTest, CancelAllWithPendingCancelKeepsOnlyTheCurrentTask)
{
  // The scheduler retries a pending cancel-all's cancel each cycle; only the requests are counted.
  StopScheduler();
  ControlTask * current = QueueCurrent(4, "job");
  current->cancel = ControlTask::Cancel::kPending;
  ControlTask * waiting = Queue(std::make_unique<ControlTask>(2, "nav"), false);
  const auto waiting_deleted = waiting->deleted;

  const char kAsync[] = "TaskCenter is undergoing asynchronous operations";
  DoTaskSrv::Response response = Call(7, 506);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kAsync);
  EXPECT_TRUE(waiting_deleted->load());
  EXPECT_EQ(Current(), current);
  EXPECT_EQ(QueueSize(), 1u);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(center_->cancel_all_flag_);
  }
  response = Call(7, 506);
  EXPECT_EQ(response.message, kAsync);
  EXPECT_EQ(current->cancel_calls.load(), 1);
}

TEST_F(DoTaskTest, CancelAllAtOnceEmptiesTheQueue)
{
  const auto current_deleted = QueueCurrent()->deleted;
  const auto waiting_deleted = Queue(std::make_unique<ControlTask>(2, "nav"), false)->deleted;
  const DoTaskSrv::Response response = Call(7, 506);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  EXPECT_TRUE(current_deleted->load());
  EXPECT_TRUE(waiting_deleted->load());
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(QueueSize(), 0u);
}

// A refused cancel leaves the cancel-all pending, and the reply says so; the scheduler finishes it
// once the task gives way.
TEST_F(DoTaskTest, CancelAllLeavesARefusedCancelToTheScheduler)
{
  StopScheduler();
  ControlTask * current = QueueCurrent();
  current->cancel = ControlTask::Cancel::kRefused;
  const auto current_deleted = current->deleted;
  const auto waiting_deleted = Queue(std::make_unique<ControlTask>(2, "nav"), false)->deleted;
  const DoTaskSrv::Response response = Call(7, 506);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "TaskCenter is undergoing asynchronous operations");
  // The queued request is taken at once, so it cannot start while the task refuses; only the
  // refusing task is left to the scheduler.
  EXPECT_TRUE(waiting_deleted->load());
  EXPECT_FALSE(current_deleted->load());
  EXPECT_EQ(QueueSize(), 1u);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(center_->cancel_all_flag_);
    // The task gives way now; the task center is awake, so the scheduler goes on.
    current->cancel = ControlTask::Cancel::kAtOnce;
    center_->sleep_flag_ = false;
  }
  center_->task_scheduler_.RunCycle();
  EXPECT_TRUE(current_deleted->load());
  EXPECT_TRUE(waiting_deleted->load());
  EXPECT_EQ(QueueSize(), 0u);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_FALSE(center_->cancel_all_flag_);
}

// A request answered while a cancel-all is under way is not taken by it: the cancel-all takes what
// was queued before it, and the job asked for after it runs once it is over. A second cancel-all
// takes what came before that one.
struct LaterRequestCase
{
  const char * name;
  ControlTask::Cancel cancel;
  bool second_cancel_all;
  bool later_job_runs;
};

std::ostream & operator<<(std::ostream & out, const LaterRequestCase & c)
{
  return out << c.name;
}

class LaterRequestTest : public DoTaskTest, public ::testing::WithParamInterface<LaterRequestCase>
{
};

TEST_P(LaterRequestTest, CancelAllTakesOnlyOlderRequests)
{
  const LaterRequestCase & c = GetParam();
  // The test runs the one cycle that finishes the cancel-all and takes the next task.
  StopScheduler();
  ControlTask * current = QueueCurrent();
  current->cancel = c.cancel;
  const auto current_deleted = current->deleted;
  const auto waiting_deleted = Queue(std::make_unique<ControlTask>(2, "nav"), false)->deleted;
  ASSERT_EQ(Call(7, 506).code, 0);
  task_center::TaskDesc job;
  job.set_id("later");
  const DoTaskSrv::Response queued = Call(4, 2001, ToBytes(job));
  EXPECT_EQ(queued.code, 0);
  EXPECT_EQ(queued.message, kSuccess);
  if (c.second_cancel_all) {
    ASSERT_EQ(Call(7, 506).code, 0);
  }
  {
    // The current task gives way; the task center is awake, so the scheduler goes on.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    if (c.cancel == ControlTask::Cancel::kPending) {
      current->SetTaskStatus(TaskStatus::TASK_CANCEL);
    }
    current->cancel = ControlTask::Cancel::kAtOnce;
    center_->sleep_flag_ = false;
  }
  center_->task_scheduler_.RunCycle();
  EXPECT_TRUE(current_deleted->load());
  EXPECT_TRUE(waiting_deleted->load());
  task_center::TaskInterface * const now = Current();
  if (c.later_job_runs) {
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->task_id_, "later");
  } else {
    EXPECT_EQ(now, nullptr);
    EXPECT_EQ(QueueSize(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LaterRequestTest, ::testing::Values(
    LaterRequestCase{"AfterAPendingCancel", ControlTask::Cancel::kPending, false, true},
    LaterRequestCase{"AfterARefusedCancel", ControlTask::Cancel::kRefused, false, true},
    LaterRequestCase{"BeforeASecondCancelAll", ControlTask::Cancel::kPending, true, false}),
  [](const ::testing::TestParamInfo<LaterRequestCase> & info) {return std::string(info.param.name);});

// ---- Sleep and wake-up.

bool SleepFlag(task_center::TaskCenter & center)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
  return center.sleep_flag_;
}

TEST_F(DoTaskTest, WakeUpThenSleepWhenIdle)
{
  ASSERT_TRUE(SleepFlag(*center_));
  EXPECT_EQ(Call(200, 702).code, 0);
  EXPECT_FALSE(SleepFlag(*center_));
  const DoTaskSrv::Response response = Call(200, 701);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  EXPECT_TRUE(SleepFlag(*center_));
}

struct SleepCase
{
  int32_t fsm_status;
  int32_t fsm_sub_status;
  bool can_sleep;
};

std::ostream & operator<<(std::ostream & out, const SleepCase & c)
{
  return out << "fsm " << c.fsm_status << "/" << c.fsm_sub_status;
}

class SleepTest : public DoTaskTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepTest, SleepsOnlyWhenIdleOrResting)
{
  auto task = std::make_unique<ControlTask>(4, "job");
  // Set before queuing: the status timer reads them from then on.
  task->fsm_status = GetParam().fsm_status;
  task->fsm_sub_status = GetParam().fsm_sub_status;
  Queue(std::move(task), true);
  {
    // Awake, as the scheduler would be after a wake-up; it is not stepping tasks here.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }
  task_center_test::LogCapture logs;
  const DoTaskSrv::Response response = Call(200, 701);
  if (GetParam().can_sleep) {
    EXPECT_EQ(response.code, 0);
    EXPECT_TRUE(SleepFlag(*center_));
  } else {
    EXPECT_EQ(response.code, 10009);
    EXPECT_EQ(response.message, "can not sleep");
    EXPECT_EQ(logs.Count("current fsm can not sleep"), 1u);
    EXPECT_FALSE(SleepFlag(*center_));
  }
}

INSTANTIATE_TEST_SUITE_P(FsmStatuses, SleepTest, ::testing::Values(
    SleepCase{task_center::FSM_WORKING, task_center::FSM_SUB_STATUS_CRON, false},
    SleepCase{task_center::FSM_PAUSE, 0, false},
    SleepCase{task_center::FSM_DOCKING, task_center::FSM_SUB_STATUS_GO_DOCKING_POINT, false},
    SleepCase{task_center::FSM_DOCKING, task_center::FSM_SUB_STATUS_DOCKING_STOP, true},
    SleepCase{task_center::FSM_DOCKING, task_center::FSM_SUB_REST_IN_WAIT_POINT, true}));

// ---- Main switch.

TEST_F(DoTaskTest, MainSwitchKeepsItsValueOnAnUnreadablePayload)
{
  const task_center::TaskHandler & handler = task_center::TaskHandler::GetInstance();
  task_center::SetMainSwitch on;
  on.set_open_switch(true);
  ASSERT_EQ(Call(102, 20003, ToBytes(on)).code, 0);
  EXPECT_TRUE(handler.IsMainSwitchOpen());

  EXPECT_EQ(Call(102, 20003, FromString("not a message")).code, 10006);
  EXPECT_TRUE(handler.IsMainSwitchOpen());

  // An empty payload is a valid message whose switch is off.
  const DoTaskSrv::Response response = Call(102, 20003);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  EXPECT_FALSE(handler.IsMainSwitchOpen());
}

// ---- Mapping control.

TEST_F(DoTaskTest, MappingCancelReachesTheMappingTask)
{
  ControlTask * slam = QueueCurrent(5, "slam");
  DoTaskSrv::Response response = Call(5, 4);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success");
  EXPECT_EQ(slam->cancel_calls.load(), 1);
  // The scheduler removes it once it has ended.
  EXPECT_EQ(QueueSize(), 1u);

  slam->cancel = ControlTask::Cancel::kRefused;
  response = Call(5, 4);
  EXPECT_EQ(response.code, 10004);
  EXPECT_EQ(response.message, "call slam service failed");
}

TEST_F(DoTaskTest, MappingRequestsRefusedWhileBusyOrWithoutMapping)
{
  QueueCurrent(4, "job");
  for (const int32_t cmd : {301, 303}) {
    const DoTaskSrv::Response response = Call(5, cmd);
    EXPECT_EQ(response.code, 40001) << cmd;
    EXPECT_EQ(response.message, kBusy);
  }
  for (const int32_t cmd : {302, 4}) {
    const DoTaskSrv::Response response = Call(5, cmd);
    EXPECT_EQ(response.code, 10009) << cmd;
    EXPECT_EQ(response.message, "current task is not slam");
  }
  EXPECT_TRUE(Published(100500061));
}

// ---- Station visits and docking.

// Makes the base-station lease client look busy for the life of the object.
class StationInUse
{
public:
  StationInUse()
  : saved_(task_center::GetNeighbourLinks().base_station_in_use)
  {
    task_center::GetNeighbourLinks().base_station_in_use = [] {return true;};
  }
  ~StationInUse() {task_center::GetNeighbourLinks().base_station_in_use = saved_;}

private:
  std::function<bool()> saved_;
};

TEST_F(DoTaskTest, StationRequestsWhileAVisitIsUnderWay)
{
  StationInUse in_use;
  for (const auto & pair :
    std::vector<std::pair<int32_t, int32_t>>{{2, 103}, {10, 103}, {200, 30003}})
  {
    const DoTaskSrv::Response response = Call(pair.first, pair.second);
    EXPECT_EQ(response.code, 20001) << pair.first << "/" << pair.second;
    EXPECT_EQ(response.message, "it's has triggered StationTask!");
  }
  EXPECT_EQ(QueueSize(), 0u);
}

TEST_F(DoTaskTest, StationRecoveryWithARecordedError)
{
  center_->error_station_task_flag_.store(true);
  // No map, so no station: the recorded error stays for a later try.
  const DoTaskSrv::Response response = Call(200, 30003);
  EXPECT_EQ(response.code, 10009);
  EXPECT_EQ(response.message, "find base station failed.");
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(QueueSize(), 0u);
}

// What makes the queue refuse a task: tele-control, or a mapping run that is current.
struct QueueRefusalCase
{
  const char * name;
  bool mapping;
};

std::ostream & operator<<(std::ostream & out, const QueueRefusalCase & c)
{
  return out << c.name;
}

class StationRecordTest : public DoTaskTest, public ::testing::WithParamInterface<QueueRefusalCase>
{
protected:
  static constexpr char kMap[] = "floor1";

  void SetUp() override
  {
    DoTaskTest::SetUp();
    task_center::CurrentMapId.Set(kMap);
  }

  void TearDown() override
  {
    DoTaskTest::TearDown();
    task_center::CurrentMapId.Set("");
  }

  static void StationOnTheMap(bool present)
  {
    std::vector<cloud_test::mtm::PointOfInterest> points;
    if (present) {
      points.push_back(cloud_test::Point(cloud_test::mtm::bs, "station-1", {10, 20}, {10, 30}));
    }
    cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", points);
  }

  DoTaskSrv::Response Supply(int32_t model, task_center::SupplyTag tag)
  {
    task_center::SupplyTagMessage message;
    message.set_tag(tag);
    return Call(model, 103, ToBytes(message));
  }

  task_center::SupplyTag RecordedTag()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->station_info_.tag();
  }

  // A power-out return finding no station: the visit fails and stays recorded with its flag.
  void RecordFailedVisit()
  {
    StationOnTheMap(false);
    ASSERT_EQ(10009, Supply(10, task_center::SUPPLY_POWER_OUT).code);
    ASSERT_TRUE(center_->error_station_task_flag_.load());
  }

  // Puts the center where its queue refuses a return: a mapping run or tele-control.
  void EnterRefusingState()
  {
    if (GetParam().mapping) {
      QueueCurrent(task_center::kMappingTaskModel, "mapping");
    } else {
      EnterStatus(TASK_CENTER_TELECONTROL);
    }
  }

  void LeaveRefusingState()
  {
    if (GetParam().mapping) {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      for (auto * task : center_->task_queue_) {
        delete task;
      }
      center_->task_queue_.clear();
      center_->current_task_ = nullptr;
    } else {
      EnterStatus(TASK_CENTER_NORMAL);
    }
  }
};

// An operator's return that the queue refuses changes nothing: the failed visit stays recorded
// with its error flag, and the robot monitor's later recovery re-issues that visit.
TEST_P(StationRecordTest, ReturnRefusedByTheQueueKeepsTheFailedVisitForTheRecovery)
{
  ASSERT_NO_FATAL_FAILURE(RecordFailedVisit());
  StationOnTheMap(true);
  EnterRefusingState();
  const size_t queued = QueueSize();

  const DoTaskSrv::Response refused = Supply(2, task_center::SUPPLY_ALL);
  EXPECT_EQ(10009, refused.code);
  EXPECT_EQ("add station task failed!", refused.message);
  EXPECT_EQ(queued, QueueSize());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(task_center::SUPPLY_POWER_OUT, RecordedTag());

  LeaveRefusingState();
  const DoTaskSrv::Response recovered = Call(200, 30003);
  EXPECT_EQ(0, recovered.code) << recovered.message;
  EXPECT_EQ(1u, QueueSize());
  EXPECT_FALSE(center_->error_station_task_flag_.load());
  EXPECT_EQ(task_center::SUPPLY_POWER_OUT, RecordedTag());
}

// The same return while no station is found either: the queue would refuse it all the same, so
// it is no failed visit of its own and the one recorded earlier stays for the recovery.
TEST_P(StationRecordTest, ReturnTheQueueWouldRefuseFindingNoStationKeepsTheFailedVisit)
{
  ASSERT_NO_FATAL_FAILURE(RecordFailedVisit());
  EnterRefusingState();
  const size_t queued = QueueSize();

  const DoTaskSrv::Response refused = Supply(2, task_center::SUPPLY_ALL);
  EXPECT_NE(0, refused.code);
  EXPECT_EQ(queued, QueueSize());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(task_center::SUPPLY_POWER_OUT, RecordedTag());

  LeaveRefusingState();
}

// A return that finds no station is no refusal: the visit failed, and it is recorded with the
// error flag for the recovery to re-issue. Only a return the queue would take gets that far; one
// it would refuse leaves the record and the flag alone.
TEST_P(StationRecordTest, PowerOutReturnFindingNoStationIsRecordedOnlyWhenTheQueueWouldTakeIt)
{
  StationOnTheMap(false);
  const Bytes power_out{0x08, 0x01};
  std::string recorded;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    recorded = center_->station_info_.SerializeAsString();
  }
  EnterRefusingState();
  const DoTaskSrv::Response refused = Call(2, 103, power_out);
  EXPECT_EQ("add station task failed!", refused.message);
  EXPECT_FALSE(center_->error_station_task_flag_.load());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_EQ(recorded, center_->station_info_.SerializeAsString());
  }

  LeaveRefusingState();
  const DoTaskSrv::Response failed = Call(2, 103, power_out);
  EXPECT_EQ(10009, failed.code);
  EXPECT_EQ("find base station failed.", failed.message);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(task_center::SUPPLY_POWER_OUT, RecordedTag());
}

INSTANTIATE_TEST_SUITE_P(
  Refusals, StationRecordTest,
  ::testing::Values(QueueRefusalCase{"TeleControl", false}, QueueRefusalCase{"MappingRun", true}),
  [](const ::testing::TestParamInfo<QueueRefusalCase> & info) {return info.param.name;});

// A visit kind that names no visit is refused where it enters: queued, it would preempt the
// current task and announce the return, only to fail at the station's set-up.
class StationTagTest : public StationRecordTest {};

TEST_F(StationTagTest, VisitOfNoKnownKindIsRefusedBeforeItIsQueued)
{
  StationOnTheMap(true);
  for (const int32_t model : {2, 10}) {
    const DoTaskSrv::Response response = Supply(model, static_cast<task_center::SupplyTag>(77));
    EXPECT_NE(0, response.code) << model << "/103";
    EXPECT_EQ(0u, QueueSize()) << model << "/103";
  }
}

// A ride whose target floor has no map the robot could switch to is refused before it is queued:
// otherwise the robot leases the lift, rides, and only inside the car finds that it cannot
// change to the target map.
TEST_F(DoTaskTest, RideToAFloorWithoutAUsableMapIsRefusedBeforeItIsQueued)
{
  // The robot is on the ride's origin map: only the target is left to refuse the ride.
  task_center::CurrentMapId.Set("floor1");
  for (const std::string & target : {std::string(), std::string("absent"),
      std::string("../floor1"), std::string("floor 2"), std::string("\xff")})
  {
    task_center::TakeElevatorInfo info;
    info.set_origin_map_str("floor1");
    info.set_target_map_str(target);
    const size_t queued = QueueSize();
    const DoTaskSrv::Response response = Call(9, 601, ToBytes(info));
    EXPECT_NE(0, response.code) << "target '" << target << "'";
    EXPECT_EQ(queued, QueueSize()) << "target '" << target << "'";
  }
  task_center::CurrentMapId.Set("");
}

TEST_F(DoTaskTest, DockingAndRestRequestsWhenAlreadyThere)
{
  EnterStatus(TASK_CENTER_DOCKING);
  DoTaskSrv::Response response = Call(10, 105);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  Call(200, 40001);

  QueueCurrent(10, "dock", task_center::TaskKind::TEMPORARY_DOCKING);
  EXPECT_EQ(Call(10, 105).code, 0);
  // Docking is no rest at the waiting point.
  EXPECT_EQ(Call(2, 106).code, 10009);
}

TEST_F(DoTaskTest, RestRequestWhileResting)
{
  QueueCurrent(2, "rest", task_center::TaskKind::WAITING_POINT_REST);
  const DoTaskSrv::Response response = Call(2, 106);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, kSuccess);
  EXPECT_EQ(QueueSize(), 1u);
}

}  // namespace
}  // namespace task_handler_test
