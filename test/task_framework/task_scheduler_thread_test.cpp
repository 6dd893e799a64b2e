// The scheduler thread: started by activation, ended by deactivation.
#include <memory>

#include <gtest/gtest.h>

#include <lifecycle_msgs/msg/state.hpp>

#include "support/task_center/scripted_task.h"
#include "support/ros/ros_test.h"
#include "support/ros/wait.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/topic_sub_manager.h"
#include "task_center/scheduler_thread.h"
#include "support/task_center/task_records.h"

namespace task_framework_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace
{

// Runs a real TaskCenter with scripted tasks to show that its scheduler thread lives exactly as
// long as the node is active. The fixture registers the center as the process-wide instance, and
// the test observes the thread through the call counter of a task it queues. Queue, status and
// sleep flag are shared with that thread, so the test touches them under the center's mutex.
// Teardown has to end the thread before it frees the tasks.
class SchedulerThreadTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    rclcpp::NodeOptions options;
    options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
    center_ = std::make_shared<task_center::TaskCenter>(options, velkaron_test::MakeTaskRecords());
    task_center::SetTaskCenterInstance(center_);
    // The level-zero wrapper is process-wide: start from a robot that is not charging.
    task_center::TopicSubManager::GetInstance()->topic_sub_robot_info_level_zero->subCallBack(
      std::make_shared<velkaron_protocol::msg::RobotInfoLevelZero>());
  }

  void TearDown() override
  {
    // A failed ASSERT can leave the node active, so teardown deactivates it only when the test has
    // not.
    if (center_->get_current_state().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
      center_->deactivate();
    }
    // The thread must be gone before the queued tasks are deleted, or it could still be running
    // one of them.
    task_center_test::JoinSchedulerThread(*center_);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      // The queue holds raw pointers, so whatever is left in it is freed here. The current task
      // may be one of these and is cleared as well.
      for (auto * task : center_->task_queue_) {
        delete task;
      }
      center_->task_queue_.clear();
      center_->current_task_ = nullptr;
    }
    RosTest::TearDown();
    task_center::TopicSubManager::GetInstance()->Reset();
    task_center::TopicPubManager::GetInstance()->Reset();
    task_center::SetTaskCenterInstance(nullptr);
    task_center::g_param_manager.Set(nullptr);
  }

  std::shared_ptr<task_center::TaskCenter> center_;
};

TEST_F(SchedulerThreadTest, RunsWhileActiveAndEndsAtDeactivation)
{
  ASSERT_TRUE(center_->Init());
  EXPECT_TRUE(center_->task_scheduler_.IsThreadRunning());
  auto * task = new ScriptedTask(4, 0, "job");
  // TASK_NEXTSTEP leaves the task alive, so the scheduler keeps coming back to it. Reaching two
  // calls shows a repeating loop rather than a single pass.
  task->on_do_task = [](ScriptedTask & t) {
      t.Set(TaskStatus::TASK_NEXTSTEP);
      return true;
    };
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(task));
    // The node starts asleep: nothing runs until it is woken.
    center_->sleep_flag_ = false;
  }
  EXPECT_TRUE(velkaron_test::WaitUntil([task] {return task->do_task_calls.load() >= 2;}));

  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_center_status_ = task_center::TASK_CENTER_DOCKING;
  }
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  // Polled, because the thread need not have ended at the moment deactivate() returns.
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {
      return !center_->task_scheduler_.IsThreadRunning();
    }));
}

}  // namespace
}  // namespace task_framework_test
