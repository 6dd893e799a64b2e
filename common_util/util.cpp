/*
 * Falls back to a named logger, so a null node can still log.
 */
#include "common_util/util.h"

namespace common_util
{

rclcpp::Logger LoggerOf(const std::shared_ptr<rclcpp::Node> & node)
{
  return node ? node->get_logger() : rclcpp::get_logger("common_util");
}

}  // namespace common_util
