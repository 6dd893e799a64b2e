#ifndef TASK_CENTER_DO_TASK_REQUEST_H
#define TASK_CENTER_DO_TASK_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <google/protobuf/message_lite.h>
#include <nav2_msgs/srv/load_map.hpp>
#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

namespace task_center
{

using DoTaskSrv = velkaron_protocol::srv::TaskCenterSrv;

inline const std::string kDoTaskServiceName = "do_task";

// Result codes of "do_task" replies.
constexpr int32_t kDoTaskSuccess = 0;
constexpr int32_t kDoTaskModelNotExist = 10001;
constexpr int32_t kDoTaskCmdNotExist = 10002;
constexpr int32_t kDoTaskRefusedByTask = 10003;
constexpr int32_t kDoTaskMappingServiceFailed = 10004;
constexpr int32_t kDoTaskSerializeFailed = 10005;
constexpr int32_t kDoTaskPayloadUnreadable = 10006;
constexpr int32_t kDoTaskPayloadEmpty = 10007;
constexpr int32_t kDoTaskIllegalParameter = 10008;
constexpr int32_t kDoTaskFailed = 10009;
constexpr int32_t kDoTaskStationBusy = 20001;
constexpr int32_t kDoTaskQueueRefused = 20003;
constexpr int32_t kDoTaskBusy = 40001;

constexpr int kErrorReplySerialize = 100500005;
constexpr int kErrorParseBizData = 100500006;

inline const char * const kReplySuccess = "success!";
inline const char * const kReplyPayloadUnreadable = "biz data deserialize failed";

// Bytes of a payload shown in hex at DEBUG level.
constexpr size_t kBizDataHexPrefix = 32;

// Parses the whole byte array into `message`; prints "parse protobuf data failed" on failure.
bool ParseProtobufData(
  const uint8_t * begin, const uint8_t * end, google::protobuf::MessageLite & message);

// A new T parsed from the request's biz_data; an empty payload is a valid, empty T. Null when the
// payload is not a T (error 100500006 raised): the caller must refuse the request rather than go
// on with whatever a failed parse left behind.
template<typename T>
std::unique_ptr<T> ParseRequest(const DoTaskSrv::Request & request);

// Serializes `message` into the reply bytes, exactly ByteSizeLong() of them; false when it
// cannot be serialized or the bytes would not parse back, e.g. a text field that is not UTF-8
// (the reply bytes are then left empty).
bool SerializeReply(const google::protobuf::MessageLite & message, DoTaskSrv::Response & response);

// Logs the payload's length at INFO and a hex prefix of it at DEBUG: it is binary, never text.
void LogBizData(const rclcpp::Logger & logger, const DoTaskSrv::Request & request);

// A fresh request (empty map_url) and response for a blocking "/map_server/load_map" call.
std::pair<std::shared_ptr<nav2_msgs::srv::LoadMap::Request>,
  std::shared_ptr<nav2_msgs::srv::LoadMap::Response>> MakeLoadMapRequest();

// Reports error 100500006 for a payload ParseRequest could not read.
void ReportParseRequestFailed();

template<typename T>
std::unique_ptr<T> ParseRequest(const DoTaskSrv::Request & request)
{
  auto message = std::make_unique<T>();
  const uint8_t * begin = request.biz_data.data();
  if (!ParseProtobufData(begin, begin + request.biz_data.size(), *message)) {
    ReportParseRequestFailed();
    return nullptr;
  }
  return message;
}

}  // namespace task_center

#endif  // TASK_CENTER_DO_TASK_REQUEST_H
