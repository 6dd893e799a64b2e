// Tasks whose answers a test scripts, counting what the scheduler and the handlers ask of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "task_center/task/composite_task.h"
#include "task_center/task/single_task.h"

namespace velkaron_test
{

using task_center::TaskStatus;

// A single task keeping the SingleTask defaults unless a test scripts an answer.
class ScriptedTask : public task_center::SingleTask
{
public:
  using Script = std::function<bool (ScriptedTask &)>;

  ScriptedTask(
    int32_t model, int32_t priority, std::string id,
    int32_t kind = task_center::TaskKind::CLEANING)
  : SingleTask(model, 0, priority, kind, std::move(id)) {}

  ~ScriptedTask() override
  {
    if (on_delete) {
      on_delete(*this);
    }
  }

  bool DoTask() override
  {
    ++do_task_calls;
    const bool done = on_do_task ? on_do_task(*this) : true;
    ++do_task_returns;
    return done;
  }
  bool DoCancel() override
  {
    ++cancel_calls;
    return on_cancel ? on_cancel(*this) : SingleTask::DoCancel();
  }
  bool DoPreempt() override
  {
    ++preempt_calls;
    return on_preempt ? on_preempt(*this) : SingleTask::DoPreempt();
  }
  bool DoPause() override
  {
    ++pause_calls;
    return on_pause ? on_pause(*this) : SingleTask::DoPause();
  }
  bool DoRecover() override
  {
    ++recover_calls;
    return on_recover ? on_recover(*this) : SingleTask::DoRecover();
  }
  bool BeforeRemove() override
  {
    ++before_remove_calls;
    return SingleTask::BeforeRemove();
  }
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override
  {
    SingleTask::FillFsmStatus(status);
    if (fsm_status >= 0) {
      status.status = fsm_status;
    }
  }

  // As a moving task that decided an end of its own while `ending` and still stops what it
  // started: an end is under way, no cancel.
  bool EndUnderWay() const override {return ending;}
  bool CancelUnderWay() override {return !ending && SingleTask::CancelUnderWay();}

  void Set(TaskStatus status) {SetTaskStatus(status);}

  Script on_do_task;
  Script on_cancel;
  Script on_preempt;
  Script on_pause;
  Script on_recover;
  std::function<void (ScriptedTask &)> on_delete;
  std::atomic<bool> ending{false};
  // The FSM status this task reports while current; -1 leaves the task center's.
  int32_t fsm_status = -1;
  std::atomic<int> do_task_calls{0};
  // Calls whose `on_do_task` has returned: what it did is over.
  std::atomic<int> do_task_returns{0};
  std::atomic<int> cancel_calls{0};
  std::atomic<int> preempt_calls{0};
  std::atomic<int> pause_calls{0};
  std::atomic<int> recover_calls{0};
  std::atomic<int> before_remove_calls{0};
};

// A composite handing out the sub-tasks a test lined up, one per UpdateSubTask.
class ScriptedComposite : public task_center::CompositeTask
{
public:
  ScriptedComposite(int32_t model, int32_t priority, std::string id)
  : CompositeTask(model, 0, priority, task_center::TaskKind::CLEANING, std::move(id)) {}

  ~ScriptedComposite() override
  {
    if (on_delete) {
      on_delete(*this);
    }
  }

  bool HasNextStage() const override {return !next.empty() || make_next != nullptr;}

  bool UpdateSubTask() override
  {
    ++update_calls;
    if (!update_result) {
      return false;
    }
    if (!next.empty()) {
      sub_task_ = next.front();
      next.pop_front();
    } else if (make_next) {
      // Built only now, as a real job builds its next stage once the last one is gone.
      sub_task_ = make_next();
    }
    return true;
  }
  bool DoRobedRecover() override
  {
    ++robed_recover_calls;
    return robed_recover_result;
  }
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override
  {
    status.sub_status = 0;
  }
  void SetTaskStatus(TaskStatus status) override
  {
    set_statuses.push_back(status);
    CompositeTask::SetTaskStatus(status);
  }

  // Own status, bypassing the mirror of the sub-task.
  void SetOwn(TaskStatus status) {status_.store(static_cast<int32_t>(status));}

  std::deque<std::shared_ptr<task_center::TaskInterface>> next;
  // Builds the next sub-task once `next` is empty (none when unset).
  std::function<std::shared_ptr<task_center::TaskInterface>()> make_next;
  std::function<void (ScriptedComposite &)> on_delete;
  bool update_result = true;
  bool robed_recover_result = true;
  int update_calls = 0;
  int robed_recover_calls = 0;
  // Every status set, also the ones that changed nothing.
  std::vector<TaskStatus> set_statuses;
};

inline std::shared_ptr<ScriptedTask> MakeSub(const std::string & id, TaskStatus status)
{
  auto sub = std::make_shared<ScriptedTask>(4, 0, id);
  sub->status_.store(static_cast<int32_t>(status));
  return sub;
}

}  // namespace velkaron_test
