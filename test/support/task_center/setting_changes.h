// The one fixture step of a test that changes a task-center setting: the record the tasks read
// (the process-wide one) or a member of it is changed now and put back as it was when the step
// ends (a fixture's member at its tear-down, a test's local at its end), whether the test passed
// or failed, newest change first. Any other process-wide instance is changed through the same
// step (Put).
#pragma once

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "support/process_state_changes.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"

namespace velkaron_test
{

class SettingChanges : public ProcessStateChanges
{
public:
  template<class T>
  struct Value {using type = T;};

  // The tasks read `record` until the step ends.
  void Use(std::shared_ptr<task_center::ParamManager> record)
  {
    Put(task_center::g_param_manager, std::move(record));
  }

  // The record the tasks read now keeps `value` in `member` until the step ends.
  template<class T>
  void Set(T task_center::ParamManager::* member, typename Value<T>::type value)
  {
    const std::shared_ptr<task_center::ParamManager> record = task_center::g_param_manager.Get();
    if (!record) {
      ADD_FAILURE() << "a setting changed while the tasks read no record";
      return;
    }
    Undo([record, member, before = (*record).*member] {(*record).*member = before;});
    (*record).*member = std::move(value);
  }
};

}  // namespace velkaron_test
