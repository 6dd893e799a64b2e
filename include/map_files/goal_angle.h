// Heading of a path point or lift point before it becomes a goal orientation.
#pragma once

namespace task_center {

inline constexpr double kFullTurn = 6.283185307179586;

// Reduces `angle` (radians) by whole turns into [-2*pi, 2*pi]; a value already in that range,
// +-2*pi included, is returned unchanged. Exact multiples of a turn beyond it reduce to 0, the
// same orientation. False for NaN or infinity, which name no heading; `reduced` is then untouched.
bool ReduceGoalAngle(double angle, double* reduced);

}  // namespace task_center
