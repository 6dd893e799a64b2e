#include "robot/robot_strategy/robot_strategy_center.h"

#include <algorithm>

namespace robot
{

RobotStrategyCenter::RobotStrategyCenter()
{
  InitStrategies();
}

void RobotStrategyCenter::InitStrategies()
{
  strategies_.clear();
  std::sort(strategies_.begin(), strategies_.end(),
    [](const RobotStrategyBase & a, const RobotStrategyBase & b) {
      return a.priority < b.priority;
    });
}

}  // namespace robot
