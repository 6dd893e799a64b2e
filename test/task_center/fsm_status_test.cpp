// The FSM status: how it is derived, when it is published, and that a task's own callback
// publishes it under the task-center mutex.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_task.h"
#include "task_center_fixture.h"

namespace task_center_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::TaskStatus;

constexpr int32_t kNoTask = -1;
constexpr int32_t kTaskSubStatus = 401;

struct FsmCase
{
  const char * name;
  task_center::RobotFsmInputs robot;
  int32_t task_status;  // kNoTask: no current task
  task_center::TaskCenterStatus center;
  int32_t status;
  int32_t sub_status;
  bool task_filled;
};

void PrintTo(const FsmCase & c, std::ostream * os) {*os << c.name;}

class FsmRule : public ::testing::TestWithParam<FsmCase> {};

TEST_P(FsmRule, FirstMatchingRuleDecides)
{
  const FsmCase & c = GetParam();
  FakeTask task(4, 0, "job");
  task.sub_status = kTaskSubStatus;
  task.status_ = c.task_status;
  const auto fsm = task_center::TaskCenter::MakeFsmStatus(
    c.robot, c.task_status == kNoTask ? nullptr : &task, c.center);
  EXPECT_EQ(c.status, fsm.status);
  EXPECT_EQ(c.sub_status, fsm.sub_status);
  EXPECT_EQ(c.task_filled ? 1 : 0, task.fill_fsm_calls);
  EXPECT_EQ(0, fsm.header.stamp.sec);
  EXPECT_EQ("", fsm.header.frame_id);
}

constexpr auto kNormal = task_center::TASK_CENTER_NORMAL;
constexpr auto kTele = task_center::TASK_CENTER_TELECONTROL;
constexpr int32_t kRunning = static_cast<int32_t>(TaskStatus::TASK_RUNNING);

INSTANTIATE_TEST_SUITE_P(
  Table, FsmRule,
  ::testing::Values(
    FsmCase{"Idle", {}, kNoTask, kNormal, task_center::FSM_IDLE, 0, false},
    FsmCase{"EmergencyWhileWorking", {true, false, false}, kRunning, kNormal,
      task_center::FSM_EMERGENCY, 0, false},
    FsmCase{"ChargingOutsideStation", {false, true, false}, kRunning, kNormal,
      task_center::FSM_CHARGING, task_center::FSM_SUB_STATUS_CHARGING, false},
    FsmCase{"ChargingDuringStationVisit", {false, true, true}, kRunning, kNormal,
      task_center::FSM_WORKING, kTaskSubStatus, true},
    FsmCase{"Working", {}, kRunning, kNormal, task_center::FSM_WORKING, kTaskSubStatus, true},
    FsmCase{"Paused", {}, static_cast<int32_t>(TaskStatus::TASK_PAUSE), kNormal,
      task_center::FSM_PAUSE, kTaskSubStatus, true},
    FsmCase{"IdleTaskStaysIdle", {}, static_cast<int32_t>(TaskStatus::TASK_IDLE), kNormal,
      task_center::FSM_IDLE, kTaskSubStatus, true},
    FsmCase{"TeleControlWithoutTask", {}, kNoTask, kTele, task_center::FSM_WORKING,
      task_center::FSM_SUB_STATUS_TELE, false},
    FsmCase{"TeleControlFollowsTask", {}, static_cast<int32_t>(TaskStatus::TASK_PAUSE), kTele,
      task_center::FSM_PAUSE, kTaskSubStatus, true}),
  [](const ::testing::TestParamInfo<FsmCase> & info) {return info.param.name;});

TEST_F(TaskCenterTest, UnchangedStatusIsPublishedOnlyWhenForced)
{
  Start();
  ASSERT_TRUE(fsm_->WaitForCount(1));
  task_center_->PublishFsmStatus(false);
  task_center_->PublishFsmStatus(false);
  task_center_->PublishFsmStatus(true);  // arrives after anything published before it
  ASSERT_TRUE(fsm_->WaitForCount(2));
  EXPECT_EQ(2u, fsm_->Count());
}

TEST_F(TaskCenterTest, OneSecondTimerRepublishesTheSameStatus)
{
  Start();
  ASSERT_TRUE(fsm_->WaitForCount(1));
  executor_->Add(task_center_);
  EXPECT_TRUE(fsm_->WaitForCount(2, 2500ms));
  for (const auto & m : fsm_->Messages()) {
    EXPECT_EQ(task_center::FSM_IDLE, m.status);
  }
}

TEST_F(TaskCenterTest, StatusChangeFromATaskCallbackWaitsForTheMutex)
{
  Start();
  ASSERT_TRUE(fsm_->WaitForCount(1));
  auto * task = new FakeTask(4, 0, "job");
  std::thread callback;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    ASSERT_TRUE(task_center_->AddTaskUnlock(task));
    task_center_->current_task_ = task;
    // As an action result callback on an executor thread would.
    callback = std::thread([task] {task->SetTaskStatus(TaskStatus::TASK_RUNNING);});
    callback.join();
    // The holder's own forced idle status goes out behind anything the callback published.
    task_center_->current_task_ = nullptr;
    task_center_->PublishFsmStatus(true);
    task_center_->current_task_ = task;
    ASSERT_TRUE(fsm_->WaitForCount(2));
    for (const auto & m : fsm_->Messages()) {
      EXPECT_EQ(task_center::FSM_IDLE, m.status);
    }
  }
  ASSERT_TRUE(fsm_->WaitForCount(3));
  EXPECT_EQ(task_center::FSM_WORKING, fsm_->Last().status);
}

// A callback that waited for the mutex would stall a holder waiting for an answer delivered in
// the callback's own group: the change returns at once and the holder publishes it on release.
TEST_F(TaskCenterTest, StatusChangeFromACallbackNeverWaitsForTheHolder)
{
  Start();
  ASSERT_TRUE(fsm_->WaitForCount(1));
  auto * task = new FakeTask(4, 0, "job");
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    ASSERT_TRUE(task_center_->AddTaskUnlock(task));
    task_center_->current_task_ = task;
    auto changed = std::async(std::launch::async,
        [task] {task->SetTaskStatus(TaskStatus::TASK_RUNNING);});
    ASSERT_EQ(std::future_status::ready, changed.wait_for(5s));
    EXPECT_EQ(1u, fsm_->Count());
  }
  ASSERT_TRUE(fsm_->WaitForCount(2));
  EXPECT_EQ(task_center::FSM_WORKING, fsm_->Last().status);
}

}  // namespace
}  // namespace task_center_test
