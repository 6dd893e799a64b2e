#ifndef ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_CENTER_H
#define ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_CENTER_H

#include <memory>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/instance_holder.h"
#include "common_util/steady_clock.h"
#include "robot/robot_strategy/robot_strategy_base.h"

namespace robot
{

constexpr int kErrorNoMatchingStrategy = 101500010;

// Steady-clock seconds, the time base of the strategies' speech stamps.
int64_t SteadySeconds(const common_util::SteadyClock & clock);

// Owns the robot's reaction strategies, sorted by priority once at start-up, and answers which
// strategy applies to a query.
class RobotStrategyCenter
{
public:
  // Builds the strategies on the process's robot monitor node.
  RobotStrategyCenter();
  // Builds the strategies on `node`; `clock` times the speak intervals.
  explicit RobotStrategyCenter(
    const std::shared_ptr<rclcpp::Node> & node,
    std::shared_ptr<common_util::SteadyClock> clock = nullptr);

  // Builds the strategy list and sorts it by priority.
  void InitStrategies();

  // The first strategy (in priority order) that matches (type, value) in `state`; an event query
  // passes over strategies inside their speak interval. Null, with error 101500010 logged, when
  // none matches. The pointer stays valid for the center's life.
  RobotStrategyBase * GetMatchRobotStrategy(int type, int value, const StrategyState & state);

  // The strategy of that name, or null.
  RobotStrategyBase * Find(const std::string & name);

  const std::vector<RobotStrategyBase> & Strategies() const {return strategies_;}
  const std::shared_ptr<common_util::SteadyClock> & Clock() const {return clock_;}

private:
  // Weak: the node may own the center.
  std::weak_ptr<rclcpp::Node> node_;
  std::shared_ptr<common_util::SteadyClock> clock_;
  std::vector<RobotStrategyBase> strategies_;
};

// The process's strategy center, created right after the robot monitor node.
inline common_util::InstanceHolder<RobotStrategyCenter> g_robot_strategy_center;

}  // namespace robot

#endif  // ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_CENTER_H
