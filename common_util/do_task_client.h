#ifndef COMMON_UTIL_DO_TASK_CLIENT_H
#define COMMON_UTIL_DO_TASK_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/message_lite.h>
#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

namespace common_util
{

// Logged when the task center answers a request with a non-zero code.
constexpr int kErrorDoTaskRefused = 101400006;
// Logged when a payload cannot be serialized.
constexpr int kErrorDoTaskPayload = 101400007;

// The answer of one "do_task" call.
struct DoTaskReply
{
  int32_t code = -1;
  std::string message;
  std::string reply;
};

// Requests to the task center's "do_task" service from another node. A call blocks until the
// answer arrives or the time-out passes; it succeeds only when the task center answered code 0.
// Every failure is logged on the given logger, so callers need not repeat it. The caller must not
// be running in the client's own mutually exclusive callback group.
class DoTaskClient
{
public:
  using Service = velkaron_protocol::srv::TaskCenterSrv;

  DoTaskClient(
    rclcpp::Client<Service>::SharedPtr client, rclcpp::Logger logger,
    int64_t timeout_ms = 5000, int64_t server_wait_ms = 1000);

  // Creates the "do_task" client on any node kind (plain or lifecycle).
  template <typename NodeT>
  static std::shared_ptr<DoTaskClient> Create(
    NodeT & node, rclcpp::CallbackGroup::SharedPtr group = nullptr,
    int64_t timeout_ms = 5000)
  {
    auto client = node.template create_client<Service>(
      "do_task", rmw_qos_profile_services_default, group);
    return std::make_shared<DoTaskClient>(client, node.get_logger(), timeout_ms);
  }

  bool Call(int32_t model, int32_t cmd, const std::string & biz_data = std::string(),
    DoTaskReply * reply = nullptr);
  bool Call(int32_t model, int32_t cmd, const google::protobuf::MessageLite & payload,
    DoTaskReply * reply = nullptr);

private:
  rclcpp::Client<Service>::SharedPtr client_;
  rclcpp::Logger logger_;
  int64_t timeout_ms_;
  int64_t server_wait_ms_;
};

}  // namespace common_util

#endif  // COMMON_UTIL_DO_TASK_CLIENT_H
