// A task center whose scheduler cycles are run by the test, one at a time, beside a test node
// that records its robot events and FSM status.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>

#include "support/task_center/scripted_task.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_recorder.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/neighbour_links.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/topic_sub_manager.h"
#include "support/task_center/task_records.h"

namespace velkaron_test
{

using RobotEventMsg = velkaron_protocol::msg::RobotEvent;
using FsmStatusMsg = velkaron_protocol::msg::TaskCenterFsmStatus;
using Period = task_center::TaskScheduler::Period;

class SchedulerTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<RobotEventMsg>>(node_, "robot_event");
    fsm_ = std::make_unique<velkaron_test::TopicRecorder<FsmStatusMsg>>(node_, "fsm_status");
    rclcpp::NodeOptions options;
    options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
    center_ = std::make_shared<task_center::TaskCenter>(options, velkaron_test::MakeTaskRecords());
    task_center::SetTaskCenterInstance(center_);
    // Publishers without activation: the test runs the cycles, no scheduler thread does.
    task_center::TopicPubManager::GetInstance()->Init(center_, nullptr);
    center_->topic_pub_manager_ = task_center::TopicPubManager::GetInstance();
    center_->sleep_flag_ = false;
    ClearLevelZero();
  }

  // The level-zero wrapper is process-wide: no test inherits another's charging robot.
  static void ClearLevelZero()
  {
    task_center::TopicSubManager::GetInstance()->topic_sub_robot_info_level_zero->subCallBack(
      std::make_shared<velkaron_protocol::msg::RobotInfoLevelZero>());
  }

  void TearDown() override
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      for (auto * task : center_->task_queue_) {
        delete task;
      }
      center_->task_queue_.clear();
      center_->current_task_ = nullptr;
    }
    ClearLevelZero();
    task_center::GetNeighbourLinks() = task_center::NeighbourLinks();
    RosTest::TearDown();
    task_center::TopicPubManager::GetInstance()->Reset();
    task_center::SetTaskCenterInstance(nullptr);
  }

  // Queued like a request handler queues it; the queue owns it from here.
  template<typename Task>
  Task * Queue(Task * task)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(center_->AddTaskUnlock(task));
    return task;
  }

  Period Cycle() {return center_->task_scheduler_.RunCycle();}

  FakeRobotState & Robot() {return *robot_;}

  task_center::TaskInterface * Current()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->current_task_;
  }

  size_t QueueSize()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->task_queue_.size();
  }

  // Ids of the robot events published so far; a marker event makes sure all have arrived.
  std::vector<int32_t> EventIds()
  {
    constexpr int32_t kMarker = -1;
    center_->PublishRobotEvent(kMarker, {});
    EXPECT_TRUE(events_->WaitForMessage([](const RobotEventMsg & m) {return m.event_id == -1;}));
    std::vector<int32_t> ids;
    for (const auto & event : events_->Messages()) {
      if (event.event_id != kMarker) {
        ids.push_back(event.event_id);
      }
    }
    events_->Clear();
    return ids;
  }

  std::unique_ptr<velkaron_test::TopicRecorder<RobotEventMsg>> events_;
  std::unique_ptr<velkaron_test::TopicRecorder<FsmStatusMsg>> fsm_;
  std::shared_ptr<task_center::TaskCenter> center_;
  // Connected for the test's life; the stand-by is back afterwards.
  ScopedFakeRobotState robot_;
};

// Watches a task's deletion and the status it had then; outlives the task if need be.
class Deletion
{
public:
  template<typename Task>
  void Watch(Task * task)
  {
    auto state = state_;
    task->on_delete = [state](Task & t) {
        ++state->count;
        state->status = t.GetTaskStatus();
      };
  }
  bool Deleted() const {return state_->count > 0;}
  int Count() const {return state_->count;}
  TaskStatus StatusAtDeletion() const {return state_->status;}

private:
  struct State
  {
    int count = 0;
    TaskStatus status = TaskStatus::TASK_IDLE;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velkaron_test
