#ifndef ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_CENTER_H
#define ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_CENTER_H

#include <memory>
#include <vector>

#include "robot/robot_strategy/robot_strategy_base.h"

namespace robot
{

// Owns the robot's reaction strategies, sorted by priority once at start-up.
class RobotStrategyCenter
{
public:
  RobotStrategyCenter();

  // Builds the strategy list and sorts it by priority.
  void InitStrategies();

private:
  std::vector<RobotStrategyBase> strategies_;
};

// The process's strategy center, created right after the robot monitor node.
inline std::shared_ptr<RobotStrategyCenter> g_robot_strategy_center;

}  // namespace robot

#endif  // ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_CENTER_H
