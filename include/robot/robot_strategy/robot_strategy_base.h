#ifndef ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_BASE_H
#define ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_BASE_H

#include <cstdint>
#include <string>

namespace robot
{

// One named reaction of the robot (speech, lights, screen alarm) with its priority.
class RobotStrategyBase
{
public:
  // Smaller is more important; compared unsigned.
  uint32_t priority = 2147483647u;
  std::string name;
};

}  // namespace robot

#endif  // ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_BASE_H
