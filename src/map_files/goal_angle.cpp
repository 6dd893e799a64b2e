#include "map_files/goal_angle.h"

#include <cmath>

namespace task_center {

bool ReduceGoalAngle(double angle, double* reduced) {
  if (!std::isfinite(angle)) return false;
  if (std::fabs(angle) <= kFullTurn) {
    *reduced = angle;
    return true;
  }
  // fmod is exact and takes constant time, also for angles of many turns.
  *reduced = std::fmod(angle, kFullTurn);
  return true;
}

}  // namespace task_center
