// A task whose answers a test scripts, counting what the task center asks of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "task_center/task/task_interface.h"

namespace task_center_test
{

class FakeTask : public task_center::TaskInterface
{
public:
  FakeTask(int32_t model, int32_t priority, std::string id)
  : TaskInterface(model, 0, priority, 0, std::move(id)) {}

  ~FakeTask() override
  {
    if (deleted_ != nullptr) {
      *deleted_ = true;
    }
  }

  // Set to true when the task is deleted.
  void WatchDeletion(bool * deleted) {deleted_ = deleted;}

  bool DoTask() override {return true;}
  bool DoCancel() override {return true;}
  bool DoPreempt() override {return true;}

  bool BeforeRemove() override
  {
    ++before_remove_calls;
    return true;
  }

  bool DoPause() override
  {
    ++pause_calls;
    if (!pause_result) {
      return false;
    }
    saved_status_ = status_.load();
    SetTaskStatus(task_center::TaskStatus::TASK_PAUSE);
    return true;
  }

  bool DoRecover() override
  {
    ++recover_calls;
    if (!recover_result) {
      return false;
    }
    SetTaskStatus(static_cast<task_center::TaskStatus>(saved_status_));
    saved_status_ = -1;
    return true;
  }

  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override
  {
    ++fill_fsm_calls;
    status.sub_status = sub_status;
  }

  bool pause_result = true;
  bool recover_result = true;
  int32_t sub_status = 0;
  int pause_calls = 0;
  int recover_calls = 0;
  int before_remove_calls = 0;
  int fill_fsm_calls = 0;

private:
  bool * deleted_ = nullptr;
};

}  // namespace task_center_test
