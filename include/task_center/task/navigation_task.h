#ifndef TASK_CENTER_TASK_NAVIGATION_TASK_H
#define TASK_CENTER_TASK_NAVIGATION_TASK_H

#include <cstdint>

#include "robot/task_center.pb.h"
#include "task_center/task/move_task.h"

namespace task_center
{

constexpr int kErrorUpdateNavData = 100500006;
constexpr int kErrorMapIdIllegal = 100500008;
constexpr int kErrorUnexpected = 100500016;
constexpr int32_t kEventNavigationAborted = 10010;

// Drives the robot to one target pose of a web request (model 2, command 1) and ends with the
// planner's result, applied at the start of its step; a result without an outcome, or one that
// does not come within kMoveResultLimit, ends it in error.
class NavigationTask : public MoveTask
{
public:
  NavigationTask(int32_t model, int32_t cmd, const PoseRequest & request);
  // Leaves the robot at normal speed.
  ~NavigationTask() override;

  bool DoTask() override;
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  void ResultCallback(const WrappedResult & result) override;
  // A rejected goal ends the task in error: no result would ever come to end it.
  void ResposeCallback(GoalHandle::SharedPtr goal_handle) override;

  // The filling of an accepted request: the target point and the checkers.
  void ConstructNavigationTask(const PoseRequest & request);

  // Set by the request handling, false; nothing reads it yet.
  bool dynamic_flag_ = false;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_NAVIGATION_TASK_H
