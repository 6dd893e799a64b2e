// An active task center serving "do_task", called from another node's client as any caller
// would, with tasks a test scripts and places in its queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lifecycle_msgs/msg/state.hpp>
#include <velkaron_protocol/msg/exception.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

#include "support/ros/ros_test.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "support/task_center/parts_off.h"
#include "support/task_center/setting_changes.h"
#include "task_center/do_task_request.h"
#include "task_center/param_manager.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/scheduler_thread.h"
#include "support/task_center/task_records.h"

namespace velkaron_test
{

using task_center::TaskStatus;
using DoTaskSrv = velkaron_protocol::srv::TaskCenterSrv;
using Bytes = std::vector<uint8_t>;

// A task whose answers to cancel, pause and resume a test scripts.
class ControlTask : public task_center::TaskInterface
{
public:
  enum class Cancel {kAtOnce, kPending, kRefused};

  ControlTask(int32_t model, std::string id, int32_t kind = 0)
  : TaskInterface(model, 0, 0, kind, std::move(id))
  {
    status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  }

  ~ControlTask() override {deleted->store(true);}

  bool DoTask() override {return true;}
  bool DoPreempt() override
  {
    ++preempt_calls;
    return true;
  }
  bool BeforeRemove() override {return true;}

  bool DoCancel() override
  {
    ++cancel_calls;
    switch (cancel) {
      case Cancel::kRefused:
        return false;
      case Cancel::kPending:
        SetTaskStatus(TaskStatus::TASK_CANCELING);
        return true;
      case Cancel::kAtOnce:
        break;
    }
    SetTaskStatus(TaskStatus::TASK_CANCEL);
    return true;
  }

  bool DoPause() override
  {
    ++pause_calls;
    if (!pause_result) {
      return false;
    }
    saved_status_ = status_.load();
    // A pause that ends later (actuators closing first) leaves the task running meanwhile.
    if (pause_at_once) {
      SetTaskStatus(TaskStatus::TASK_PAUSE);
    }
    return true;
  }

  bool DoRecover() override
  {
    ++recover_calls;
    if (!recover_result) {
      return false;
    }
    SetTaskStatus(static_cast<TaskStatus>(saved_status_));
    saved_status_ = -1;
    return true;
  }

  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override
  {
    if (fsm_status >= 0) {
      status.status = fsm_status;
    }
    status.sub_status = fsm_sub_status;
  }

  Cancel cancel = Cancel::kAtOnce;
  bool pause_result = true;
  // False: DoPause starts the pause and the test completes it by setting TASK_PAUSE.
  bool pause_at_once = true;
  bool recover_result = true;
  // The FSM status this task reports while current; -1 keeps the task center's.
  int32_t fsm_status = -1;
  int32_t fsm_sub_status = 0;
  std::atomic<int> cancel_calls{0};
  std::atomic<int> preempt_calls{0};
  std::atomic<int> pause_calls{0};
  std::atomic<int> recover_calls{0};
  // Outlives the task, so a test can see that it was deleted.
  std::shared_ptr<std::atomic<bool>> deleted = std::make_shared<std::atomic<bool>>(false);
};

class DoTaskTest : public velkaron_test::RosTest
{
protected:
  // Codes the node publishes on "exception_handle".
  static std::vector<int64_t> ListedCodes()
  {
    return {100500005, 100500006, 100500007, 100500058, 100500061};
  }

  // Parameters a suite sets on the task center besides the error list.
  virtual std::vector<rclcpp::Parameter> ExtraParameters() const {return {};}

  void SetUp() override
  {
    RosTest::SetUp();
    StartWithEveryPartOff();
    exceptions_ = std::make_unique<velkaron_test::TopicRecorder<
          velkaron_protocol::msg::ExceptionHandle>>(node_, "exception_handle");
    rclcpp::NodeOptions options;
    std::vector<rclcpp::Parameter> parameters = ExtraParameters();
    parameters.emplace_back("error_code_list", ListedCodes());
    options.parameter_overrides(parameters);
    task_records_ = MakeTaskRecords();
    center_ = std::make_shared<task_center::TaskCenter>(options, task_records_);
    task_center::SetTaskCenterInstance(center_);
    ASSERT_TRUE(center_->Init());
    executor_->Add(center_);
    // Another node calls, as the web front end or the robot monitor would.
    client_node_ = MakeNode("do_task_caller");
    client_ = client_node_->create_client<DoTaskSrv>("do_task");
    ASSERT_TRUE(client_->wait_for_service(std::chrono::seconds(5)));
  }

  void TearDown() override
  {
    StopPacing();
    exception_reports_.reset();
    if (center_) {
      {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        for (auto * task : center_->task_queue_) {
          delete task;
        }
        center_->task_queue_.clear();
        center_->current_task_ = nullptr;
        center_->cancel_all_flag_ = false;
      }
      if (center_->get_current_state().id() ==
        lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE)
      {
        center_->deactivate();
      }
      task_center_test::JoinSchedulerThread(*center_);
    }
    EndReleasedWorkers();
    RosTest::TearDown();
    task_center::TopicPubManager::GetInstance()->Reset();
    task_center::SetTaskCenterInstance(nullptr);
    task_center::g_param_manager.Set(nullptr);
    // Both hold the task center: kept, it would live on beside the next test's.
    task_center::g_client_manager.Set(nullptr);
    task_center::g_waste_manager.Set(nullptr);
  }

  // Ends the scheduler thread and waits until it has: a cycle it was running when told to stop
  // would otherwise still run beside the test's own.
  // Stepped, the center's own timers stop too: the test's thread spins the executor from inside
  // a step it runs under the center's mutex, and a timer that came due meanwhile would take that
  // mutex on the same thread and wait for ever.
  void StopScheduler()
  {
    task_center_test::JoinSchedulerThread(*center_);
    if (stepped_) {
      for (const auto & timer : CenterTimers()) {
        if (timer) {
          timer->cancel();
        }
      }
    }
  }

  // The timers the task center's activation made; null where it made none.
  std::vector<rclcpp::TimerBase::SharedPtr> CenterTimers() const
  {
    return {center_->fsm_status_timer_, center_->task_and_map_id_timer_,
      center_->waste_display_timer_};
  }

  // Runs a scheduler cycle every `period` of real time beside the scheduler thread, so a task
  // takes its next step as soon as what it waits for has happened instead of a period later.
  void PaceScheduler(std::chrono::milliseconds period = std::chrono::milliseconds(2))
  {
    StopPacing();
    pacing_.store(true);
    pacer_ = std::thread([this, period] {
          while (pacing_.load()) {
            center_->task_scheduler_.RunCycle();
            std::this_thread::sleep_for(period);
          }
        });
  }

  void StopPacing()
  {
    pacing_.store(false);
    if (pacer_.joinable()) {
      pacer_.join();
    }
  }

  DoTaskSrv::Response Call(int32_t model, int32_t cmd, const Bytes & payload = {})
  {
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = model;
    request->cmd = cmd;
    request->biz_data = payload;
    auto future = client_->async_send_request(request);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply to " << model << "/" << cmd;
      return DoTaskSrv::Response();
    }
    return *future.get();
  }

  // Queues `task`, which the queue then owns; as the current task when `current` is set.
  ControlTask * Queue(std::unique_ptr<ControlTask> task, bool current)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ControlTask * raw = task.release();
    // Without the checks of AddTaskUnlock: tests place tasks in any task-center status.
    center_->EnqueueUnlock(raw);
    if (current) {
      center_->current_task_ = raw;
      center_->current_priority_ = raw->GetPriority();
    }
    return raw;
  }

  ControlTask * QueueCurrent(int32_t model = 4, const std::string & id = "job",
    int32_t kind = 0)
  {
    return Queue(std::make_unique<ControlTask>(model, id, kind), true);
  }

  // Puts the task center into `status` as the task or request that owns it would.
  void EnterStatus(task_center::TaskCenterStatus status)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->SetTaskCenterStatus(status));
  }

  task_center::TaskCenterStatus Status()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->task_center_status_;
  }

  size_t QueueSize()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->task_queue_.size();
  }

  task_center::TaskInterface * Current()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->current_task_;
  }

  // Publishes an exception report, as a module that found a fault does: it stops the robot.
  void ReportException()
  {
    if (!exception_reports_) {
      exception_reports_ = std::make_unique<velkaron_test::TopicInjector<
            velkaron_protocol::msg::Exception>>(node_, "exception_report");
      ASSERT_TRUE(exception_reports_->WaitForSubscribers());
    }
    velkaron_protocol::msg::Exception report;
    report.module = "test";
    report.error_code = 1;
    exception_reports_->Publish(report);
  }

  bool Published(int64_t code) const
  {
    return exceptions_->WaitForMessage(
      [code](const velkaron_protocol::msg::ExceptionHandle & msg) {
        return msg.error_code == code;
      });
  }

  // The one outbox of the process's folder, handed to the task center and to any upload client a
  // test makes.
  std::shared_ptr<task_center::TaskRecordOutbox> task_records_;
  std::shared_ptr<task_center::TaskCenter> center_;
  std::unique_ptr<velkaron_test::TopicInjector<velkaron_protocol::msg::Exception>>
  exception_reports_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp::Client<DoTaskSrv>::SharedPtr client_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::ExceptionHandle>>
  exceptions_;
  std::atomic<bool> pacing_{false};
  std::thread pacer_;
  // Settings a test changes on the record the task center filled, put back when it ends.
  SettingChanges settings_;
};

// Serialized bytes of a message, as a caller would put them into biz_data.
template<typename Message>
Bytes ToBytes(const Message & message)
{
  const std::string text = message.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

inline Bytes FromString(const std::string & text)
{
  return Bytes(text.begin(), text.end());
}

}  // namespace velkaron_test
