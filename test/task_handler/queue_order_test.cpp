// The queue's order against the requests that act on the current task: which task a cancel,
// a pause or a toggle reaches while other work is queued, and which task takes the robot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/task_center/do_task_fixture.h"
#include "support/task_center/scripted_task.h"
#include "task_center/task/task_interface.h"

namespace task_handler_test
{
using namespace velkaron_test;  // NOLINT
namespace queue_order
{
namespace
{

const char kSuccess[] = "success!";

class QueueOrderTest : public DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    // The test steps the scheduler itself.
    StopScheduler();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  // Queues a scripted task of `priority`, running, as current or behind the current one.
  ScriptedTask * Enqueue(int32_t model, int32_t priority, const std::string & id, bool current,
    std::shared_ptr<std::atomic<bool>> deleted)
  {
    auto * task = new ScriptedTask(model, priority, id);
    task->Set(TaskStatus::TASK_RUNNING);
    task->on_delete = [deleted](ScriptedTask &) {deleted->store(true);};
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->EnqueueUnlock(task);
    if (current) {
      center_->current_task_ = task;
      center_->current_priority_ = task->GetPriority();
    }
    return task;
  }

  void Cycle(int times)
  {
    for (int i = 0; i < times; ++i) {
      center_->task_scheduler_.RunCycle();
    }
  }
};

// The current job decided its own end and winds it down (the cancel has nothing to add to it),
// and the operator's navigation, asked just before, is queued and outranks the job. The cancel
// answered success is carried to what comes next; it must take the navigation whichever way the
// navigation becomes current, by the queue's top after the job leaves or by preempting the job.
TEST_F(QueueOrderTest, ACancelCarriedPastALeavingJobTakesTheTaskThatPreemptsIt)
{
  auto job_deleted = std::make_shared<std::atomic<bool>>(false);
  auto nav_deleted = std::make_shared<std::atomic<bool>>(false);
  ScriptedTask * job = Enqueue(4, task_center::TaskPriority::CLEANING, "job", true, job_deleted);
  job->ending = true;
  ScriptedTask * nav =
    Enqueue(2, task_center::TaskPriority::NAVIGATION, "nav", false, nav_deleted);

  const DoTaskSrv::Response cancel = Call(7, 503);
  ASSERT_EQ(cancel.code, 0) << cancel.message;
  ASSERT_EQ(cancel.message, kSuccess);
  ASSERT_EQ(job->cancel_calls.load(), 0) << "the job's end was under way: nothing to add";

  Cycle(3);
  const bool nav_runs = !nav_deleted->load() && Current() == nav &&
    nav->GetTaskStatus() != TaskStatus::TASK_CANCEL;
  EXPECT_FALSE(nav_runs)
    << "7/503 was answered success, and the navigation queued before it runs uncancelled";
}

// The same cancel when the navigation waits for the leaving job to be removed: taken (the rule
// the preempting case above is held to).
TEST_F(QueueOrderTest, ACancelCarriedPastALeavingJobTakesTheTaskThatFollowsIt)
{
  auto job_deleted = std::make_shared<std::atomic<bool>>(false);
  auto next_deleted = std::make_shared<std::atomic<bool>>(false);
  ScriptedTask * job = Enqueue(4, task_center::TaskPriority::CLEANING, "job", true, job_deleted);
  job->ending = true;
  Enqueue(4, task_center::TaskPriority::CLEANING, "next", false, next_deleted);

  ASSERT_EQ(Call(7, 503).code, 0);
  // The job's end completes.
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job->Set(TaskStatus::TASK_OVER);
  }
  Cycle(3);
  EXPECT_TRUE(next_deleted->load());
}

// A job preempted by a navigation waits in the queue to come back. The operator cancels the
// navigation, which winds its cancel down, and presses cancel again (or the exception handling
// center cancels for a blocked motor meanwhile). The repeated cancel has nothing to add to the
// navigation; it must not drop the job that the navigation interrupted, which was asked long
// before and is no request on its way.
TEST_F(QueueOrderTest, ARepeatedCancelOfAWindingDownTaskKeepsTheJobItInterrupted)
{
  auto job_deleted = std::make_shared<std::atomic<bool>>(false);
  auto nav_deleted = std::make_shared<std::atomic<bool>>(false);
  ScriptedTask * job = Enqueue(4, task_center::TaskPriority::CLEANING, "job", true, job_deleted);
  ScriptedTask * nav =
    Enqueue(2, task_center::TaskPriority::NAVIGATION, "nav", false, nav_deleted);
  // The navigation preempts the job.
  Cycle(1);
  ASSERT_EQ(Current(), nav);
  ASSERT_EQ(job->GetTaskStatus(), TaskStatus::TASK_ROBED);
  nav->on_cancel = [](ScriptedTask & task) {
      task.Set(TaskStatus::TASK_CANCELING);
      return true;
    };

  ASSERT_EQ(Call(7, 503).code, 0);
  ASSERT_EQ(nav->GetTaskStatus(), TaskStatus::TASK_CANCELING);
  const DoTaskSrv::Response again = Call(7, 503);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(nav->cancel_calls.load(), 1);
  // The navigation's cancel completes; the job comes back.
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    nav->Set(TaskStatus::TASK_CANCEL);
  }
  Cycle(3);
  EXPECT_FALSE(job_deleted->load()) << "the repeated cancel of the navigation dropped the job";
  EXPECT_EQ(Current(), job_deleted->load() ? nullptr : job);
}

// A higher priority queued while a task of equal priority runs still takes the robot, also when
// a task of that equal priority asked before the running one heads the rest of the queue.
TEST_F(QueueOrderTest, AHigherPriorityPreemptsBesideAnEqualOneQueuedBefore)
{
  auto deleted = std::make_shared<std::atomic<bool>>(false);
  Enqueue(4, task_center::TaskPriority::CLEANING, "earlier", false, deleted);
  ScriptedTask * job = Enqueue(4, task_center::TaskPriority::CLEANING, "job", true, deleted);
  Cycle(1);
  ASSERT_EQ(Current(), job) << "an equal priority asked before does not take the robot";
  ScriptedTask * nav = Enqueue(2, task_center::TaskPriority::NAVIGATION, "nav", false, deleted);
  Cycle(1);
  EXPECT_EQ(Current(), nav);
  EXPECT_EQ(job->GetTaskStatus(), TaskStatus::TASK_ROBED);
}

// With a job queued behind the running one, the operator's pause and the toggle still reach the
// current job; the toggle then resumes it.
TEST_F(QueueOrderTest, ThePauseReachesTheCurrentJobWithAJobQueuedBehind)
{
  auto deleted = std::make_shared<std::atomic<bool>>(false);
  ScriptedTask * job = Enqueue(4, task_center::TaskPriority::CLEANING, "job", true, deleted);
  Enqueue(4, task_center::TaskPriority::CLEANING, "next", false, deleted);

  DoTaskSrv::Response response = Call(7, 504);
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(job->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  response = Call(200, 5);
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(job->GetTaskStatus(), TaskStatus::TASK_RUNNING);
  response = Call(200, 5);
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(job->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  Cycle(2);
  EXPECT_EQ(Current(), job) << "the paused job gave the robot to the queued one";
}

}  // namespace
}  // namespace queue_order
}  // namespace task_handler_test
