#ifndef RCLCPP_SRC__IN_PROCESS_TRANSPORT_HPP_
#define RCLCPP_SRC__IN_PROCESS_TRANSPORT_HPP_

#include <memory>

#include "rclcpp/detail/transport.hpp"

namespace rclcpp
{
namespace detail
{

// The graph of one process: endpoints meet by resolved name and type and pass shared pointers.
std::unique_ptr<Transport> MakeInProcessTransport();

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__IN_PROCESS_TRANSPORT_HPP_
