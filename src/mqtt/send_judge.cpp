#include "mqtt/send_judge.h"

#include "mqtt/mqtt_client.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"

namespace velkaron_mqtt
{

namespace
{
constexpr int kDefaultPatienceSec = 180;
}  // namespace

std::chrono::seconds SendJudge::VisitPatience()
{
  const auto params = task_center::g_param_manager.Get();
  return std::chrono::seconds(params ? params->max_mqtt_delay_time : kDefaultPatienceSec);
}

SendVerdict SendJudge::Judge(
  velkaron_base_station_common::EnumErrCode status, const MqttClient & client, TimePoint now)
{
  if (status == velkaron_base_station_common::ENUM_SERIALIZE_DATA_FAILED) {
    return SendVerdict::FAILED;
  }
  return Judge(
    status == velkaron_base_station_common::ENUM_SUCCESS, client.IsConnected(), client.LinksMade(),
    now);
}

void SendJudge::Reset()
{
  failing_ = false;
  failed_with_link_up_ = false;
}

SendVerdict SendJudge::Judge(bool sent, bool link_up, uint64_t links_made, TimePoint now)
{
  if (sent) {
    Reset();
    return SendVerdict::SENT;
  }
  if (patience_.count() <= 0) {
    return SendVerdict::FAILED;
  }
  const bool first = !failing_;
  const bool new_outage = first || links_made != links_at_first_failure_;
  if (first) {
    failing_ = true;
    first_unsent_ = now;
  }
  if (new_outage) {
    // The first failure, or the link was made again since: a new outage is timed from now.
    first_failure_ = now;
    links_at_first_failure_ = links_made;
    failed_with_link_up_ = false;
  }
  if (link_up) {
    // The library may not have seen the link go yet: one more turn tells.
    if (failed_with_link_up_) {
      return SendVerdict::FAILED;
    }
    failed_with_link_up_ = true;
  } else {
    failed_with_link_up_ = false;
  }
  // Each outage gets the patience; a link that is down at every send however often it comes
  // back in between gets twice the patience in all.
  const bool patient = now - first_failure_ < patience_ && now - first_unsent_ < 2 * patience_;
  return patient ? SendVerdict::RETRY : SendVerdict::FAILED;
}

}  // namespace velkaron_mqtt
