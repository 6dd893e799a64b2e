// The task center the harnesses of its inputs drive: one per process, initialised as the node
// initialises it, with ROS 2 started.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <rclcpp/rclcpp.hpp>

#include "task_center/task_center.h"

namespace velkaron_fuzz
{

// Prepares the process (PrepareProcess), starts ROS 2 and makes the process-wide task center.
std::shared_ptr<task_center::TaskCenter> StartTaskCenter(const char * name);

// The task center of the process and a peer node beside it, which plays the servers and the
// recorders a harness needs; both are spun on an executor thread of their own from Spin on.
class TaskCenterWithPeer
{
public:
  explicit TaskCenterWithPeer(const char * name);
  ~TaskCenterWithPeer() {Stop();}

  task_center::TaskCenter & Center() const {return *center_;}
  rclcpp::Node & Peer() const {return *peer_;}

  // Once the peer's endpoints are made.
  void Spin();
  // Stops the task center's scheduler thread and waits until it has ended.
  void StopScheduler();
  // At exit, before the process-wide objects the nodes and the scheduler use are destroyed.
  void Stop();

private:
  std::shared_ptr<task_center::TaskCenter> center_;
  std::shared_ptr<rclcpp::Node> peer_;
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 2};
  std::thread spinner_;
};

}  // namespace velkaron_fuzz
