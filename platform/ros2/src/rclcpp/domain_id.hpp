#ifndef RCLCPP_SRC__DOMAIN_ID_HPP_
#define RCLCPP_SRC__DOMAIN_ID_HPP_

#include <cstddef>
#include <string>

namespace rclcpp
{
namespace detail
{

// ROS_DOMAIN_ID as Humble's rcl reads it: unset or empty leaves the default (domain 0); a text
// strtoul (base 0) reads as anything but a bare 0 is that number ("12abc" is 12); one it reads
// as 0 with characters left over ("abc") is refused, as is a number beyond size_t.
struct DomainIdReading
{
  bool set = false;
  size_t value = 0;
  std::string error;  // "ROS_DOMAIN_ID is not an integral number", ...; empty when read
};

DomainIdReading ReadDomainIdFromEnvironment();

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__DOMAIN_ID_HPP_
