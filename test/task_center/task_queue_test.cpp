// The task queue: its order, what it refuses, removal, and pausing and resuming the current task.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_task.h"
#include "log_capture.h"
#include "task_center_fixture.h"

namespace task_center_test
{
namespace
{

using task_center::TaskStatus;

// Ids in the order the scheduler takes the tasks: the queue's top, then the top of what is left
// once that one is removed (by address, as the scheduler removes a finished task).
std::vector<std::string> HandOutOrder(task_center::TaskCenter & center)
{
  std::vector<std::string> ids;
  std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
  while (!center.task_queue_.empty()) {
    task_center::TaskInterface * const top = center.task_queue_.front();
    ids.push_back(top->task_id_);
    center.RemoveTaskUnlock(top, true);
  }
  return ids;
}

struct Queued
{
  const char * id;
  int32_t priority;
  bool paused;
};

struct OrderCase
{
  const char * name;
  std::vector<Queued> added;  // in the order of AddTask, all within the same second
  std::vector<std::string> expected;
};

void PrintTo(const OrderCase & c, std::ostream * os) {*os << c.name;}

class QueueOrderTest : public TaskCenterTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(QueueOrderTest, SmallestPriorityFirstThenArrival)
{
  for (const auto & q : GetParam().added) {
    auto * task = new FakeTask(4, q.priority, q.id);
    if (q.paused) {
      task->status_ = static_cast<int32_t>(TaskStatus::TASK_PAUSE);
    }
    ASSERT_TRUE(task_center_->AddTask(task));
  }
  EXPECT_EQ(GetParam().expected, HandOutOrder(*task_center_));
}

INSTANTIATE_TEST_SUITE_P(
  Table, QueueOrderTest,
  ::testing::Values(
    OrderCase{"EqualPrioritiesInArrivalOrder",
      {{"a", 0, false}, {"b", 0, false}, {"c", 0, false}, {"d", 0, false}, {"e", 0, false},
        {"f", 0, false}, {"g", 0, false}},
      {"a", "b", "c", "d", "e", "f", "g"}},
    OrderCase{"StationBeforeCleaningQueuedEarlier", {{"clean", 0, false}, {"station", -4, false}},
      {"station", "clean"}},
    OrderCase{"PriorityBeatsArrival",
      {{"nav", -1, false}, {"clean", 0, false}, {"dock", -3, false}, {"lift", -4, false}},
      {"lift", "dock", "nav", "clean"}},
    OrderCase{"ArrivalWithinEachPriority",
      {{"clean_1", 0, false}, {"nav_1", -1, false}, {"clean_2", 0, false}, {"nav_2", -1, false},
        {"clean_3", 0, false}, {"nav_3", -1, false}, {"clean_4", 0, false}},
      {"nav_1", "nav_2", "nav_3", "clean_1", "clean_2", "clean_3", "clean_4"}},
    OrderCase{"PausedTaskRanksAsMinusFourInItsArrivalPlace",
      {{"lift_1", -4, false}, {"paused", 0, true}, {"clean", 0, false}, {"lift_2", -4, false},
        {"nav", -1, false}},
      {"lift_1", "paused", "lift_2", "nav", "clean"}}),
  [](const ::testing::TestParamInfo<OrderCase> & info) {return info.param.name;});

struct AddCase
{
  const char * name;
  task_center::TaskCenterStatus status;
  int32_t current_model;  // 0: no current task
  int32_t new_model;
  bool accepted;
};

void PrintTo(const AddCase & c, std::ostream * os) {*os << c.name;}

class AddTaskTest : public TaskCenterTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddTaskTest, RefusesDuringTeleControlAndWhileMapping)
{
  const AddCase & c = GetParam();
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  task_center_->task_center_status_ = c.status;
  if (c.current_model != 0) {
    auto * current = new FakeTask(c.current_model, -1, "current");
    ASSERT_TRUE(task_center_->AddTaskUnlock(current));
    task_center_->current_task_ = current;
  }
  const size_t before = task_center_->task_queue_.size();
  auto * task = new FakeTask(c.new_model, -1, "new");
  const bool accepted = task_center_->AddTaskUnlock(task);
  EXPECT_EQ(c.accepted, accepted);
  EXPECT_EQ(before + (accepted ? 1 : 0), task_center_->task_queue_.size());
  if (!accepted) {
    delete task;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, AddTaskTest,
  ::testing::Values(
    AddCase{"NormalNavigation", task_center::TASK_CENTER_NORMAL, 0, 2, true},
    AddCase{"TeleControlMapping", task_center::TASK_CENTER_TELECONTROL, 0, 5, true},
    AddCase{"TeleControlNavigation", task_center::TASK_CENTER_TELECONTROL, 0, 2, false},
    AddCase{"WhileMappingSecondMapping", task_center::TASK_CENTER_NORMAL, 5, 5, false},
    AddCase{"WhileMappingWasteHandling", task_center::TASK_CENTER_NORMAL, 5, 1000, false},
    AddCase{"WhileNavigatingCleaning", task_center::TASK_CENTER_NORMAL, 2, 4, true},
    AddCase{"DockingCleaning", task_center::TASK_CENTER_DOCKING, 0, 4, true}),
  [](const ::testing::TestParamInfo<AddCase> & info) {return info.param.name;});

// While a mapping run is being started outside the mutex, only that mapping task may enter.
TEST_F(TaskCenterTest, MappingStartUnderWayKeepsOtherTasksOut)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  task_center_->mapping_start_under_way_ = true;
  auto * other = new FakeTask(2, -1, "nav");
  EXPECT_FALSE(task_center_->AddTaskUnlock(other));
  delete other;
  auto * mapping = new FakeTask(5, -1, "slam");
  ASSERT_TRUE(task_center_->AddCurrentTaskUnlock(mapping));
  EXPECT_EQ(mapping, task_center_->current_task_);
  EXPECT_EQ(-1, task_center_->current_priority_);
  task_center_->mapping_start_under_way_ = false;
  // Current at once: nothing else gets in behind it.
  auto * late = new FakeTask(4, 0, "clean");
  EXPECT_FALSE(task_center_->AddCurrentTaskUnlock(late));
  delete late;
}

TEST_F(TaskCenterTest, NullTaskIsRefusedWithItsErrorCode)
{
  Start();
  LogCapture log;
  EXPECT_FALSE(task_center_->AddTask(nullptr));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500057, AddRealTimeTask args is null ptr"));
  EXPECT_TRUE(exceptions_->WaitForMessage(
      [](const ExceptionHandleMsg & m) {return m.error_code == 100500057;}));
}

// Both removals keep the others in arrival order: by address, as the scheduler and the request
// handlers remove a task, and by id, which takes every task of that id.
struct RemoveCase
{
  const char * name;
  bool by_id;
  std::vector<std::string> left;
};

void PrintTo(const RemoveCase & c, std::ostream * os) {*os << c.name;}

class RemoveTest : public TaskCenterTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTest, KeepsTheOthersInArrivalOrder)
{
  const RemoveCase & c = GetParam();
  bool removed_deleted = false;
  bool current_deleted = false;
  auto * current = new FakeTask(4, 0, "current");
  auto * twin_a = new FakeTask(2, 0, "twin");
  auto * middle = new FakeTask(2, 0, "middle");
  auto * twin_b = new FakeTask(2, 0, "twin");
  auto * last = new FakeTask(2, 0, "last");
  twin_a->WatchDeletion(&removed_deleted);
  current->WatchDeletion(&current_deleted);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    for (auto * task : {current, twin_a, middle, twin_b, last}) {
      ASSERT_TRUE(task_center_->AddTaskUnlock(task));
    }
    task_center_->current_task_ = current;
    if (c.by_id) {
      task_center_->RemoveTaskUnlock("twin", true);
    } else {
      task_center_->RemoveTaskUnlock(twin_a, true);
    }
    EXPECT_TRUE(removed_deleted);
    EXPECT_FALSE(current_deleted);
    EXPECT_EQ(current, task_center_->current_task_);
    task_center_->current_task_ = nullptr;
  }
  EXPECT_EQ(c.left, HandOutOrder(*task_center_));
}

INSTANTIATE_TEST_SUITE_P(
  Table, RemoveTest,
  ::testing::Values(
    RemoveCase{"ByAddressTakesThatTaskOnly", false, {"current", "middle", "twin", "last"}},
    RemoveCase{"ByIdTakesEveryTaskOfTheId", true, {"current", "middle", "last"}}),
  [](const ::testing::TestParamInfo<RemoveCase> & info) {return info.param.name;});

TEST_F(TaskCenterTest, RemoveWithoutDestroyKeepsTheCurrentTaskAlive)
{
  bool deleted = false;
  auto * current = new FakeTask(4, 0, "current");
  current->WatchDeletion(&deleted);
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  ASSERT_TRUE(task_center_->AddTaskUnlock(current));
  task_center_->current_task_ = current;

  task_center_->RemoveTaskUnlock("current", false);

  EXPECT_TRUE(task_center_->task_queue_.empty());
  EXPECT_EQ(current, task_center_->current_task_);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(1, current->before_remove_calls);
  task_center_->current_task_ = nullptr;
  delete current;
}

TEST_F(TaskCenterTest, RemovingTheLastTaskPublishesTheFsmStatus)
{
  Start();
  ASSERT_TRUE(fsm_->WaitForCount(1));  // the idle status of the start
  auto * current = new FakeTask(4, 0, "job");
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    ASSERT_TRUE(task_center_->AddTaskUnlock(current));
    task_center_->current_task_ = current;
    current->SetTaskStatus(TaskStatus::TASK_RUNNING);
  }
  ASSERT_TRUE(fsm_->WaitForMessage(
      [](const FsmStatusMsg & m) {return m.status == task_center::FSM_WORKING;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    task_center_->RemoveTaskUnlock("job", true);
    EXPECT_EQ(nullptr, task_center_->current_task_);
  }
  ASSERT_TRUE(fsm_->WaitForCount(3));
  EXPECT_EQ(task_center::FSM_IDLE, fsm_->Last().status);
}

TEST_F(TaskCenterTest, PauseAndRecoverOfTheCurrentTask)
{
  Start();
  auto * current = new FakeTask(4, 0, "job");
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  ASSERT_TRUE(task_center_->AddTaskUnlock(current));
  task_center_->current_task_ = current;
  current->SetTaskStatus(TaskStatus::TASK_RUNNING);

  EXPECT_TRUE(task_center_->PauseTaskUnlock());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, current->GetTaskStatus());
  EXPECT_TRUE(task_center_->PauseTaskUnlock());  // already paused: no second DoPause
  EXPECT_EQ(1, current->pause_calls);

  EXPECT_TRUE(task_center_->RecoverTaskUnlock());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, current->GetTaskStatus());
  EXPECT_TRUE(task_center_->RecoverTaskUnlock());  // not paused: nothing to do
  EXPECT_EQ(1, current->recover_calls);

  ASSERT_TRUE(events_->WaitForCount(2));
  EXPECT_EQ((std::vector<int32_t>{10002, 10003}), EventIds(events_->Messages()));
}

TEST_F(TaskCenterTest, RefusedPauseAndRecoverRaiseNoEvent)
{
  Start();
  auto * current = new FakeTask(4, 0, "job");
  current->pause_result = false;
  current->recover_result = false;
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  ASSERT_TRUE(task_center_->AddTaskUnlock(current));
  task_center_->current_task_ = current;

  EXPECT_FALSE(task_center_->PauseTaskUnlock());
  current->status_ = static_cast<int32_t>(TaskStatus::TASK_PAUSE);
  EXPECT_FALSE(task_center_->RecoverTaskUnlock());

  task_center_->PublishRobotEvent(1, {});  // marker: everything before it has arrived
  ASSERT_TRUE(events_->WaitForCount(1));
  EXPECT_EQ((std::vector<int32_t>{1}), EventIds(events_->Messages()));
}

TEST_F(TaskCenterTest, PauseAndRecoverWithoutCurrentTaskSucceed)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
  EXPECT_TRUE(task_center_->PauseTaskUnlock());
  EXPECT_TRUE(task_center_->RecoverTaskUnlock());
}

}  // namespace
}  // namespace task_center_test
