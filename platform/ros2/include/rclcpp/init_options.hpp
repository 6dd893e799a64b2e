#ifndef RCLCPP__INIT_OPTIONS_HPP_
#define RCLCPP__INIT_OPTIONS_HPP_

#include <cstddef>
#include <limits>

namespace rclcpp
{

class InitOptions
{
public:
  // Configure logging from --ros-args (--log-level) when the context initialises.
  bool auto_initialize_logging_ = true;

  InitOptions() = default;
  virtual ~InitOptions() = default;

  bool auto_initialize_logging() const {return auto_initialize_logging_;}
  InitOptions & auto_initialize_logging(bool initialize_logging)
  {
    auto_initialize_logging_ = initialize_logging;
    return *this;
  }

  // The default (RCL_DEFAULT_DOMAIN_ID) takes ROS_DOMAIN_ID when the context initialises.
  void set_domain_id(size_t domain_id) {domain_id_ = domain_id;}
  size_t get_domain_id() const {return domain_id_;}
  void use_default_domain_id() {domain_id_ = std::numeric_limits<size_t>::max();}

private:
  size_t domain_id_ = std::numeric_limits<size_t>::max();
};

}  // namespace rclcpp

#endif  // RCLCPP__INIT_OPTIONS_HPP_
