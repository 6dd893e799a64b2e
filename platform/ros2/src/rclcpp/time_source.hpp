#ifndef RCLCPP_SRC__TIME_SOURCE_HPP_
#define RCLCPP_SRC__TIME_SOURCE_HPP_

#include <memory>
#include <mutex>

#include "rclcpp/clock.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

// Drives a node's ROS-time clock from "/clock" while its "use_sim_time" parameter is true.
// Clock messages are applied in the publisher's thread, so time has moved when publish()
// returns.
class TimeSource : public std::enable_shared_from_this<TimeSource>
{
public:
  TimeSource(Clock::SharedPtr clock, const rclcpp::QoS & clock_qos, rclcpp::Logger logger);
  ~TimeSource();

  // Declares "use_sim_time" (default false) and follows its changes.
  void Attach(node_interfaces::NodeParametersInterface & parameters);

private:
  class ClockSink;

  void SetSimTime(bool enabled);

  Clock::SharedPtr clock_;
  rclcpp::QoS clock_qos_;
  rclcpp::Logger logger_;
  std::mutex mutex_;
  bool enabled_ = false;
  std::shared_ptr<ClockSink> sink_;
  std::unique_ptr<detail::SubscriptionLink> link_;
};

}  // namespace rclcpp

#endif  // RCLCPP_SRC__TIME_SOURCE_HPP_
