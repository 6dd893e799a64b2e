#ifndef COMMON_UTIL_SYNC_CALL_SERVICE_CORE_H
#define COMMON_UTIL_SYNC_CALL_SERVICE_CORE_H

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>

// The caller's record of one blocking service call. After a successful call `response` points
// to the reply the client received; after a failed one its contents mean nothing.
template <typename ServiceT>
struct ServiceCallData
{
  std::shared_ptr<typename ServiceT::Request> request =
    std::make_shared<typename ServiceT::Request>();
  std::shared_ptr<typename ServiceT::Response> response =
    std::make_shared<typename ServiceT::Response>();
};

namespace common_util
{

// Failure codes of SyncCallService; logged only, never published.
constexpr int kErrorSyncCallClientNull = 101400001;
constexpr int kErrorSyncCallServerAbsent = 101400002;
constexpr int kErrorSyncCallTimeout = 101400003;
constexpr int kErrorSyncCallDeferred = 101400004;
constexpr int kErrorSyncCallSendFailed = 101400005;

namespace detail
{

// The steps shared by the plain-node and lifecycle-node forms; only the logger differs.
// Never spins: another executor thread must deliver the reply.
template <typename ServiceT>
bool SyncCallServiceWithLogger(
  const rclcpp::Logger & logger, const typename rclcpp::Client<ServiceT>::SharedPtr & client,
  ServiceCallData<ServiceT> & data, int64_t timeout_ms, int64_t server_wait_ms)
{
  if (!client) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, SyncCallService client is nullptr",
      kErrorSyncCallClientNull);
    return false;
  }
  const std::string service_name = client->get_service_name();
  bool sent = false;
  int64_t request_id = 0;
  try {
    if (!client->wait_for_service(std::chrono::milliseconds(server_wait_ms))) {
      RCLCPP_ERROR(logger, "ErrorCode: %d, Server:%s not exist", kErrorSyncCallServerAbsent,
        service_name.c_str());
      return false;
    }
    auto pending = client->async_send_request(data.request);
    sent = true;
    request_id = pending.request_id;
    // Steady clock: changes of the wall clock neither shorten nor lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::future_status status = pending.future.wait_until(deadline);
    if (status == std::future_status::ready) {
      data.response = pending.future.get();
      return true;
    }
    if (status == std::future_status::timeout) {
      RCLCPP_ERROR(logger, "ErrorCode: %d, SyncCallService server:%s timeout",
        kErrorSyncCallTimeout, service_name.c_str());
    } else {
      RCLCPP_ERROR(logger, "ErrorCode: %d, SyncCallService server:%s wait_for deferred",
        kErrorSyncCallDeferred, service_name.c_str());
    }
    // A late reply then finds no entry and is dropped; the client stays usable.
    client->remove_pending_request(request_id);
    return false;
  } catch (const std::exception & e) {
    // A refused send or a broken reply future is a failed call, not the caller's crash.
    RCLCPP_ERROR(logger, "ErrorCode: %d, SyncCallService server:%s call failed: %s",
      kErrorSyncCallSendFailed, service_name.c_str(), e.what());
    if (sent) {
      try {
        client->remove_pending_request(request_id);
      } catch (const std::exception &) {
      }
    }
    return false;
  }
}

}  // namespace detail
}  // namespace common_util

#endif  // COMMON_UTIL_SYNC_CALL_SERVICE_CORE_H
