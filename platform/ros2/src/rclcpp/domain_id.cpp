#include "./domain_id.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace rclcpp
{
namespace detail
{

// rcl's "number > SIZE_MAX" cannot hold here: size_t is as wide as unsigned long.
static_assert(sizeof(size_t) >= sizeof(unsigned long), "size_t narrower than unsigned long");  // NOLINT

// Humble rcl/src/rcl/domain_id.c:44-55
DomainIdReading ReadDomainIdFromEnvironment()
{
  DomainIdReading reading;
  const char * text = std::getenv("ROS_DOMAIN_ID");
  if (text == nullptr || *text == '\0') {
    return reading;
  }
  char * end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(text, &end, 0);  // NOLINT(runtime/int)
  if (number == 0UL && *end != '\0') {
    reading.error = "ROS_DOMAIN_ID is not an integral number";
  } else if (number == ULONG_MAX && errno == ERANGE) {
    reading.error = "ROS_DOMAIN_ID is out of range";
  } else {
    reading.set = true;
    reading.value = static_cast<size_t>(number);
  }
  return reading;
}

}  // namespace detail
}  // namespace rclcpp
