#ifndef TASK_CENTER_TASK_SINGLE_TASK_H
#define TASK_CENTER_TASK_SINGLE_TASK_H

#include <cstdint>
#include <string>

#include "task_center/task/task_interface.h"

namespace task_center
{

// The base of every task that does one activity itself: the default cancel, pause, recover,
// preempt and remove, and the neutral FSM sub status.
class SingleTask : public TaskInterface
{
public:
  SingleTask(int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id);

  bool DoTask() override = 0;
  bool DoCancel() override;
  bool DoRecover() override;
  // Refused while cancelling; a preempted task always leaves the robot at normal speed.
  bool DoPreempt() override;
  bool BeforeRemove() override;
  bool DoPause() override;
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SINGLE_TASK_H
