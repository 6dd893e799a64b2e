#include "mqtt/station_topic_observer.h"

#include <ctime>
#include <string>

#include "mqtt/station_json.h"
#include "mqtt/station_topics.h"
#include "task_center/error_report.h"

namespace task_center
{

namespace
{
constexpr int kUnknownReplyCode = 100500021;

std::string LastSegment(const std::string & topic)
{
  const auto slash = topic.rfind('/');
  return slash == std::string::npos ? topic : topic.substr(slash + 1);
}
}  // namespace

PrepareDisinfectantObserver::PrepareDisinfectantObserver(
  std::shared_ptr<velkaron_base_station_mqtt::PrepareDisinfectantRsp> response)
: response_(std::move(response)) {}

void PrepareDisinfectantObserver::MessageArrived(mqtt::const_message_ptr message)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto name = LastSegment(message->get_topic());
  if (name != StationShortNamePreWaterRequestRe) {
    return;
  }
  const auto payload = message->to_string();
  RCLCPP_INFO(TaskCenterLogger(), "Topic: %s", name.c_str());
  RCLCPP_INFO(TaskCenterLogger(), "Message: %s", payload.c_str());
  if (velkaron_mqtt::StationJsonToMessage(payload, response_.get())) {
    state_ = kReplyParsed;
  } else {
    ReportError(kUnknownReplyCode, "Rsp with unknow type message");
    state_ = kReplyUndecodable;
  }
}

int PrepareDisinfectantObserver::State()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

StationCheckWaterObserver::StationCheckWaterObserver(
  std::shared_ptr<velkaron_base_station_mqtt::StationCheckRsp> response)
: response_(std::move(response)), reply_time_(std::time(nullptr)) {}

void StationCheckWaterObserver::MessageArrived(mqtt::const_message_ptr message)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto name = LastSegment(message->get_topic());
  if (name != StationShortNameCheckStationRe) {
    return;
  }
  const auto payload = message->to_string();
  if (!velkaron_mqtt::StationJsonToMessage(payload, response_.get())) {
    ReportError(kUnknownReplyCode, "Rsp with unknow type message");
    state_ = kReplyUndecodable;
    return;
  }
  if (response_->check_type() == velkaron_base_station_mqtt::ENUM_WATER_READY) {
    RCLCPP_INFO(TaskCenterLogger(), "StationCheckWaterObserver Topic: %s", name.c_str());
    RCLCPP_INFO(TaskCenterLogger(), "StationCheckWaterObserver Message: %s", payload.c_str());
    reply_time_ = std::time(nullptr);
    state_ = kReplyParsed;
  }
}

int StationCheckWaterObserver::State()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void StationCheckWaterObserver::ResetState()
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kReplyWaiting;
}

int64_t StationCheckWaterObserver::ReplyTime()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return reply_time_;
}

}  // namespace task_center
