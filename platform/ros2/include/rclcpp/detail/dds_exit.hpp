#ifndef RCLCPP__DETAIL__DDS_EXIT_HPP_
#define RCLCPP__DETAIL__DDS_EXIT_HPP_

namespace rclcpp
{
namespace detail
{

// Closes this process's DDS participant, releasing its shared-memory ports as a cleanly ending
// ROS 2 process does; a port left open is reset by the next process that takes its number, and
// peers that wrote to the old one lose what they send it. Only for a process that ends right
// after: nothing of it reaches other processes any more, and nodes that still exist (globals
// left to exit()) keep working inside the process only. Runs at exit() by itself.
void CloseDdsParticipantBeforeExit();

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__DDS_EXIT_HPP_
