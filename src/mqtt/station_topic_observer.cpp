/*
 * Turns station replies that arrive over MQTT into a state that the owner of a request can poll.
 * Both observers filter messages by topic and open exchange, decode the JSON into the response
 * object they were given, and then set the state to parsed or undecodable. A state stays until a
 * later reply changes it or ResetState() is called, so a reset belongs before a new request. One
 * mutex per observer covers arrival, polling and reset.
 */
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

// Its own station's reply topic, and an open exchange of the visit when the visit keeps them.
bool Answers(
  const mqtt::const_message_ptr & message, const std::string & reply_topic,
  const std::shared_ptr<velkaron_mqtt::OpenExchanges> & exchanges)
{
  // An id that FormatTopic refuses, such as an empty one or one with a slash, leaves reply_topic
  // empty, and then no message is accepted. The topic is tested before Take(), so messages on
  // other topics never reach the exchanges.
  if (reply_topic.empty() || message->get_topic() != reply_topic) {
    return false;
  }
  return !exchanges || exchanges->Take(message) == velkaron_mqtt::OpenExchanges::Match::kOpen;
}
}  // namespace

PrepareDisinfectantObserver::PrepareDisinfectantObserver(
  std::shared_ptr<velkaron_base_station_mqtt::PrepareDisinfectantRsp> response,
  const std::string & station_id, std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges)
: response_(std::move(response)),
  reply_topic_(velkaron_mqtt::FormatTopic(StationTopicPreWaterRequestRe, station_id)),
  exchanges_(std::move(exchanges)) {}

void PrepareDisinfectantObserver::MessageArrived(mqtt::const_message_ptr message)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Answers(message, reply_topic_, exchanges_)) {
    return;
  }
  const std::string name = StationShortNamePreWaterRequestRe;
  const auto payload = message->to_string();
  RCLCPP_INFO(TaskCenterLogger(), "Topic: %s", name.c_str());
  RCLCPP_INFO(TaskCenterLogger(), "Message: %s", payload.c_str());
  // The state changes only after the parse, under the same lock, so a poller that sees
  // kReplyParsed finds response_ filled. An unknown JSON field makes the parse fail and counts as
  // undecodable.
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

void PrepareDisinfectantObserver::ResetState()
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kReplyWaiting;
}

// reply_time_ starts at construction, so ReplyTime() gives that time until a water-ready reply
// arrives.
StationCheckWaterObserver::StationCheckWaterObserver(
  std::shared_ptr<velkaron_base_station_mqtt::StationCheckRsp> response,
  const std::string & station_id, std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges)
: response_(std::move(response)), reply_time_(std::time(nullptr)),
  reply_topic_(velkaron_mqtt::FormatTopic(StationTopicCheckStationRe, station_id)),
  exchanges_(std::move(exchanges)) {}

void StationCheckWaterObserver::MessageArrived(mqtt::const_message_ptr message)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Answers(message, reply_topic_, exchanges_)) {
    return;
  }
  const std::string name = StationShortNameCheckStationRe;
  const auto payload = message->to_string();
  if (!velkaron_mqtt::StationJsonToMessage(payload, response_.get())) {
    ReportError(kUnknownReplyCode, "Rsp with unknow type message");
    state_ = kReplyUndecodable;
    return;
  }
  // Another check type leaves state_ and reply_time_ as they were, so a waiting observer goes on
  // waiting.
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
