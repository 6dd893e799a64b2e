#include "./time_source.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "./clock_impl.hpp"
#include "./qos_match.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/time.hpp"
#include "rosgraph_msgs/msg/clock.hpp"

namespace rclcpp
{

class TimeSource::ClockSink : public detail::MessageSink
{
public:
  ClockSink(std::shared_ptr<Clock::Impl> clock, rclcpp::Logger logger)
  : clock_(std::move(clock)), logger_(std::move(logger))
  {}

  // Acted upon as it arrives, so within its lifespan.
  void Deliver(const std::shared_ptr<const void> & message, detail::SteadyTime) override
  {
    const auto * clock_message = static_cast<const rosgraph_msgs::msg::Clock *>(message.get());
    try {
      clock_->SetRosTime(rclcpp::Time(clock_message->clock).nanoseconds());
    } catch (const std::exception & ex) {
      RCLCPP_WARN(logger_, "Ignoring a message on /clock: %s", ex.what());
    }
  }

private:
  std::shared_ptr<Clock::Impl> clock_;
  rclcpp::Logger logger_;
};

TimeSource::TimeSource(Clock::SharedPtr clock, const rclcpp::QoS & clock_qos, rclcpp::Logger logger)
: clock_(std::move(clock)), clock_qos_(clock_qos), logger_(std::move(logger))
{}

TimeSource::~TimeSource()
{
  std::lock_guard<std::mutex> lock(mutex_);
  link_.reset();
}

void TimeSource::Attach(node_interfaces::NodeParametersInterface & parameters)
{
  bool use_sim_time = false;
  if (parameters.has_parameter("use_sim_time")) {
    rclcpp::Parameter parameter;
    if (parameters.get_parameter("use_sim_time", parameter) &&
      parameter.get_type() == rclcpp::PARAMETER_BOOL)
    {
      use_sim_time = parameter.as_bool();
    }
  } else {
    use_sim_time = parameters.declare_parameter(
      "use_sim_time", rclcpp::ParameterValue(false)).get<bool>();
  }
  std::weak_ptr<TimeSource> weak_self = shared_from_this();
  parameters.AddPostSetHook(
    [weak_self](const std::vector<rclcpp::Parameter> & changed) {
      auto self = weak_self.lock();
      if (!self) {
        return;
      }
      for (const auto & parameter : changed) {
        if (parameter.get_name() == "use_sim_time" &&
          parameter.get_type() == rclcpp::PARAMETER_BOOL)
        {
          self->SetSimTime(parameter.as_bool());
        }
      }
    });
  SetSimTime(use_sim_time);
}

void TimeSource::SetSimTime(bool enabled)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled == enabled_) {
    return;
  }
  enabled_ = enabled;
  if (enabled) {
    clock_->impl_->SetRosTimeActive(true);
    sink_ = std::make_shared<ClockSink>(clock_->impl_, logger_);
    link_ = detail::Transport::Get().AddSubscription(
      "/clock", detail::MakeTypeKey<rosgraph_msgs::msg::Clock>(), clock_qos_.get_rmw_qos_profile(),
      sink_, detail::IncompatibleQosWarning(logger_, "/clock", false));
  } else {
    link_.reset();
    sink_.reset();
    clock_->impl_->SetRosTimeActive(false);
  }
}

}  // namespace rclcpp
