#ifndef COMMON_UTIL_UTIL_H
#define COMMON_UTIL_UTIL_H

#include <cstdint>
#include <memory>

#include <rclcpp/rclcpp.hpp>

#include "common_util/sync_call_service_core.h"

namespace common_util
{
// The node's logger, or the library's own when the node is missing.
rclcpp::Logger LoggerOf(const std::shared_ptr<rclcpp::Node> & node);
}  // namespace common_util

// Blocking call for plain nodes: waits for the server (server_wait_ms, 1000 at every call site),
// sends, and waits up to timeout_ms for the reply. True when the reply is in data.response.
template <typename ServiceT>
bool SyncCallService(
  const std::shared_ptr<rclcpp::Node> & node,
  const typename rclcpp::Client<ServiceT>::SharedPtr & client, ServiceCallData<ServiceT> & data,
  int64_t timeout_ms, int64_t server_wait_ms)
{
  return common_util::detail::SyncCallServiceWithLogger<ServiceT>(
    common_util::LoggerOf(node), client, data, timeout_ms, server_wait_ms);
}

#endif  // COMMON_UTIL_UTIL_H
