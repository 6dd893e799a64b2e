// A task center node beside a test node that records its topics, spun by the kit's executor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lifecycle_msgs/msg/state.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/task_and_map_id.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>

#include "scheduler_thread.h"
#include "support/process_state_changes.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_recorder.h"
#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "support/task_center/task_records.h"

namespace task_center_test
{

using FsmStatusMsg = velkaron_protocol::msg::TaskCenterFsmStatus;
using RobotEventMsg = velkaron_protocol::msg::RobotEvent;
using ExceptionHandleMsg = velkaron_protocol::msg::ExceptionHandle;
using TaskAndMapIdMsg = velkaron_protocol::msg::TaskAndMapId;

// Codes the fixture's node publishes.
const std::vector<int64_t> kListedCodes = {100500057, 100500144};

class TaskCenterTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    fsm_ = std::make_unique<velkaron_test::TopicRecorder<FsmStatusMsg>>(node_, "fsm_status");
    events_ = std::make_unique<velkaron_test::TopicRecorder<RobotEventMsg>>(node_, "robot_event");
    exceptions_ =
      std::make_unique<velkaron_test::TopicRecorder<ExceptionHandleMsg>>(node_, "exception_handle");
    task_records_ = velkaron_test::MakeTaskRecords();
    // What the node's configurations fill comes back as it was at the tear-down.
    kept_.Keep(task_center::g_param_manager);
    kept_.Keep(task_center::g_waste_manager);
    kept_.Keep(task_center::g_client_manager);
    task_center_ = MakeTaskCenter({});
  }

  void TearDown() override
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
      for (auto * task : task_center_->task_queue_) {
        delete task;
      }
      task_center_->task_queue_.clear();
      task_center_->current_task_ = nullptr;
    }
    if (task_center_->get_current_state().id() ==
      lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE)
    {
      task_center_->deactivate();
    }
    JoinSchedulerThread(*task_center_);
    RosTest::TearDown();
    task_center::TopicPubManager::GetInstance()->Reset();
    task_center::SetTaskCenterInstance(nullptr);
    kept_.Restore();
  }

  // A task center with error_code_list given, plus `overrides`; it becomes the process's one.
  std::shared_ptr<task_center::TaskCenter> MakeTaskCenter(
    std::vector<rclcpp::Parameter> overrides)
  {
    overrides.emplace_back("error_code_list", kListedCodes);
    rclcpp::NodeOptions options;
    options.parameter_overrides(overrides);
    auto node = std::make_shared<task_center::TaskCenter>(options, task_records_);
    task_center::SetTaskCenterInstance(node);
    return node;
  }

  // Configured and active, with its first FSM status published; the node is not spun, so no
  // timer runs unless a test adds it to the executor.
  void Start()
  {
    ASSERT_TRUE(task_center_->Init());
  }

  std::unique_ptr<velkaron_test::TopicRecorder<FsmStatusMsg>> fsm_;
  std::unique_ptr<velkaron_test::TopicRecorder<RobotEventMsg>> events_;
  std::unique_ptr<velkaron_test::TopicRecorder<ExceptionHandleMsg>> exceptions_;
  // The one outbox of the process's folder, handed to every task center the test makes.
  std::shared_ptr<task_center::TaskRecordOutbox> task_records_;
  velkaron_test::ProcessStateChanges kept_;
  std::shared_ptr<task_center::TaskCenter> task_center_;
};

inline std::vector<int32_t> EventIds(const std::vector<RobotEventMsg> & events)
{
  std::vector<int32_t> ids;
  for (const auto & event : events) {
    ids.push_back(event.event_id);
  }
  return ids;
}

}  // namespace task_center_test
