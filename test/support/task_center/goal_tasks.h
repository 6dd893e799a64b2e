// Goal tasks as the goal tables drive them, not started yet: the same goal for every table, so
// a row means the same task wherever it runs.
#pragma once

#include <memory>

#include "task_center/task/base_patrol_sweep_task.h"
#include "task_center/task/move_task.h"
#include "task_center/task/navigation_task.h"

namespace velkaron_test
{

// A navigation to (1, 2) on the map "floor1".
inline std::shared_ptr<task_center::NavigationTask> MakeNavigationGoalTask()
{
  task_center::PoseRequest target;
  target.set_map_id_str("floor1");
  target.add_dims(1.0);
  target.add_dims(2.0);
  return std::make_shared<task_center::NavigationTask>(2, 1, target);
}

// A waste's short sweep of three points on "floor1" with nothing to switch on: its first move
// goes out at once.
inline std::shared_ptr<task_center::MoveTask> MakeWasteSweepGoalTask()
{
  task_center::ActionZone zone;
  zone.set_map_id_str("floor1");
  for (int i = 0; i < 3; ++i) {
    zone.mutable_action_data()->add_action_pts()->set_x(0.1 * i);
  }
  zone.mutable_action_data()->set_num_of_points(3);
  return std::dynamic_pointer_cast<task_center::MoveTask>(task_center::MakeBasePatrolSweepTask(
           false, false, zone, task_center::TASK_TYPE_TEMP, false, false,
           task_center::ActionZone()));
}

}  // namespace velkaron_test
