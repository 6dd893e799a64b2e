#include "task_center_process.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "fuzz_support.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/task_center_holders.h"

namespace velkaron_fuzz
{

std::shared_ptr<task_center::TaskCenter> StartTaskCenter(const char * name)
{
  PrepareProcess();
  rclcpp::InitOptions options;
  const char * argv[] = {name};
  rclcpp::init(1, argv, options, rclcpp::SignalHandlerOptions::None);
  rclcpp::NodeOptions node_options;
  node_options.parameter_overrides(
    {rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
  // The outbox of the task records, made once for the process as its entry makes it.
  auto center = std::make_shared<task_center::TaskCenter>(node_options,
    std::make_shared<task_center::TaskRecordOutbox>(
      task_center::ProcessTaskRecordOutboxSettings()));
  task_center::g_task_center = center;
  Check(center->Init());
  return center;
}

TaskCenterWithPeer::TaskCenterWithPeer(const char * name)
: center_(StartTaskCenter(name)),
  peer_(std::make_shared<rclcpp::Node>(std::string(name) + "_peer"))
{
}

void TaskCenterWithPeer::Spin()
{
  executor_.add_node(center_->get_node_base_interface());
  executor_.add_node(peer_);
  spinner_ = std::thread([this] {executor_.spin();});
}

void TaskCenterWithPeer::StopScheduler()
{
  center_->task_scheduler_.Stop();
  while (center_->task_scheduler_.IsThreadRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TaskCenterWithPeer::Stop()
{
  executor_.cancel();
  if (spinner_.joinable()) {
    spinner_.join();
  }
  StopScheduler();
}

}  // namespace velkaron_fuzz
