#include "task_center/do_task_request.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "task_center/error_report.h"

namespace task_center
{

bool ParseProtobufData(
  const uint8_t * begin, const uint8_t * end, google::protobuf::MessageLite & message)
{
  const size_t size = end > begin ? static_cast<size_t>(end - begin) : 0;
  // ParseFromArray takes an int size; a larger payload cannot be a request of ours.
  if (size > static_cast<size_t>(INT_MAX) ||
    !message.ParseFromArray(begin, static_cast<int>(size)))
  {
    std::cout << "parse protobuf data failed" << std::endl;
    return false;
  }
  return true;
}

void ReportParseRequestFailed()
{
  ReportError(kErrorParseBizData, "ParseRequest Deserialize biz_data failed");
}

bool SerializeReply(const google::protobuf::MessageLite & message, DoTaskSrv::Response & response)
{
  const size_t size = message.ByteSizeLong();
  std::vector<uint8_t> bytes(size);
  bool ok = size <= static_cast<size_t>(INT_MAX) &&
    message.SerializeToArray(bytes.data(), static_cast<int>(size));
  // The runtime serializes a text field that is not UTF-8 with only a log line, but the caller
  // could not parse such a reply: it must parse back before it goes out.
  if (ok) {
    std::unique_ptr<google::protobuf::MessageLite> check(message.New());
    ok = check->ParseFromArray(bytes.data(), static_cast<int>(size));
  }
  if (!ok) {
    std::cout << "serialize protobuf data failed" << std::endl;
    response.reply.clear();
    return false;
  }
  response.reply = std::move(bytes);
  return true;
}

void LogBizData(const rclcpp::Logger & logger, const DoTaskSrv::Request & request)
{
  const std::vector<uint8_t> & bytes = request.biz_data;
  RCLCPP_INFO(logger, "biz_data size: %zu", bytes.size());
  if (!rcutils_logging_logger_is_enabled_for(logger.get_name(), RCUTILS_LOG_SEVERITY_DEBUG)) {
    return;
  }
  const size_t shown = std::min(bytes.size(), kBizDataHexPrefix);
  std::string hex;
  hex.reserve(shown * 2);
  char digits[3];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    hex += digits;
  }
  RCLCPP_DEBUG(logger, "biz_data hex: %s%s", hex.c_str(), shown < bytes.size() ? "..." : "");
}

std::pair<std::shared_ptr<nav2_msgs::srv::LoadMap::Request>,
  std::shared_ptr<nav2_msgs::srv::LoadMap::Response>> MakeLoadMapRequest()
{
  return {std::make_shared<nav2_msgs::srv::LoadMap::Request>(),
    std::make_shared<nav2_msgs::srv::LoadMap::Response>()};
}

}  // namespace task_center
