// The station visit's alignment in the station and its check-in.
#include "task_center/task/station_task_total.h"

#include <algorithm>

#include "mqtt/station_topics.h"
#include "task_center/robot_state.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/topic_sub_manager.h"
#include "station_visit_shared.h"

namespace task_center
{

bool StationVisit::AlignRequest()
{
  PublishTaskEvent(kEventAlign);
  auto * subs = TopicSubManager::GetInstance();
  if (subs && subs->topic_sub_align && !align_listening_) {
    std::weak_ptr<StationVisit> weak = weak_from_this();
    subs->topic_sub_align->addCallBackFunc(task_id_,
      [weak](const velkaron_protocol::msg::Align & msg) {
        if (auto self = weak.lock()) {
          self->AlignResultCb(msg);
        }
      });
    align_listening_ = true;
  }
  next_step_ = CHECK_IN;
  check_in_sent_ = false;  // every approach checks in afresh
  check_in_silence_.Stop();
  check_in_judge_.Reset();  // an earlier approach's failed send is not this one's
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  AsyncCallAlign(false, 0);
  return true;
}

bool StationVisit::WaitAlignment()
{
  // The listener runs under the task-center mutex, as this does: a confirmation either entered
  // the check-in before this pass or comes too late and is ignored. Past the row's bound the
  // visit fails (OnStepOverdue).
  return !steps_.Overdue();
}

void StationVisit::AlignResultCb(const velkaron_protocol::msg::Align & msg)
{
  if (msg.move_flag == 1 && step_ == ALIGN && GetTaskStatus() == TaskStatus::TASK_RUNNING) {
    EnterNextStep();
  }
}

void StationVisit::RemoveAlignListener()
{
  if (!align_listening_) {
    return;
  }
  align_listening_ = false;
  UnderTaskCenterMutex([this] {
      auto * subs = TopicSubManager::GetInstance();
      if (subs && subs->topic_sub_align) {
        subs->topic_sub_align->rmCallbackFunc(task_id_);
      }
    });
}

void StationVisit::AsyncCallAlign(bool success_flag, int move_flag)
{
  velkaron_protocol::msg::Align msg;
  msg.task_id = 1;
  msg.move_flag = move_flag;
  msg.success_flag = success_flag ? 1 : 0;
  auto * pubs = TopicPubManager::GetInstance();
  if (pubs && pubs->publisher_align) {
    pubs->publisher_align->Publish(msg);
  }
  RCLCPP_INFO(TaskCenterLogger(), "send aligned info move_flag:%d, success_flag:%d", move_flag,
    success_flag ? 1 : 0);
}

velkaron_mqtt::ExchangeId StationVisit::CheckInExchange() const
{
  return velkaron_mqtt::CheckExchange(station_id_, velkaron_base_station_mqtt::ENUM_IN_POSE);
}

bool StationVisit::CheckInBasestation()
{
  RemoveAlignListener();
  RCLCPP_INFO(TaskCenterLogger(), "%s CheckInBasestation", name_.c_str());
  int answer = station_task_ ? station_task_->TakeCheckInResult() : StationCheckResult::FAILED;
  if (!check_in_sent_ && answer != StationCheckResult::FAILED) {
    // An answer taken before this approach asked belongs to an earlier one; a failure of the
    // line stays.
    answer = StationCheckResult::NONE;
  }
  // Once per approach, and again only while the station leaves it unanswered for a whole
  // period; the sub-task's watchdog ends the wait when the station stays silent. An answer taken
  // now stands: nothing is sent again for it.
  const common_util::SteadyClock::TimePoint now = Now();
  if (answer == StationCheckResult::NONE &&
    (!check_in_sent_ || now - check_in_sent_at_ >= CheckInResendPeriod()) && !SendCheckIn(now))
  {
    answer = StationCheckResult::FAILED;
  }
  if (answer == StationCheckResult::NONE && CheckInLeftUnanswered(now)) {
    answer = StationCheckResult::FAILED;
  }
  if (answer != StationCheckResult::NONE && exchanges_) {
    // This approach has its answer: what the station still owes its check-ins comes late.
    exchanges_->Closed(CheckInExchange());
  }
  switch (answer) {
    case StationCheckResult::POSE_READY:
      AsyncCallAlign(true, 1);
      GetRobotState()->SetInStation(true);
      in_station_set_ = true;
      SetStepStatus(START_WORK);
      return true;
    case StationCheckResult::POSE_NOT_READY:
      NoteTriesSpent();
      SetStepStatus(BACK_OFF);
      return true;
    case StationCheckResult::FAILED:
      SetStepStatus(BACK_OFF);
      steps_.UseUpRetries(APPROACH);
      NoteTriesSpent();
      RCLCPP_INFO(TaskCenterLogger(), "Waiting for rsp check station");
      return true;
    default:
      RCLCPP_INFO(TaskCenterLogger(), "Waiting for rsp check station");
      return true;
  }
}

bool StationVisit::SendCheckIn(common_util::SteadyClock::TimePoint now)
{
  velkaron_base_station_mqtt::StationCheckReq request;
  request.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdCheckStation);
  request.mutable_req_header()->mutable_robot_id()->set_uuid(station_id_);
  request.set_check_type(velkaron_base_station_mqtt::ENUM_IN_POSE);
  MqttClient & client = Mqtt();
  const auto status = velkaron_mqtt::SendExchange(client, exchanges_.get(), request,
      CheckInExchange(), velkaron_mqtt::FormatTopic(StationTopicCheckStation, station_id_));
  // Not sent while the link is away: sent again after the resend period.
  check_in_sent_ = true;
  check_in_sent_at_ = now;
  switch (check_in_judge_.Judge(status, client, now)) {
    case velkaron_mqtt::SendVerdict::SENT:
      if (!check_in_silence_.Counting()) {
        check_in_silence_.Start(now, client.LinksMade());
      }
      return true;
    case velkaron_mqtt::SendVerdict::RETRY:
      // The link is away: the station's silence pauses meanwhile (CheckInLeftUnanswered).
      return true;
    default:
      ReportError(kErrorStationReply, "MQTT check in get error, code: %d, msg : %s",
        static_cast<int>(status), MqttClient::SendStatusText(status));
      return false;
  }
}

void StationVisit::NoteTriesSpent()
{
  // The approaches are the approach row's budget over the visit.
  if (steps_.RetryLeftAt(APPROACH)) {
    return;
  }
  // The visit fails at its next approach; a cancel or the shutdown before it keeps that end.
  MarkFailed(name_ + " adjust in station out of retry times.");
}

bool StationVisit::CheckInLeftUnanswered(common_util::SteadyClock::TimePoint now)
{
  // Whatever else the station says (its reports keep the sub-task's watchdog content), a check-in
  // it leaves unanswered as long as the visit waits for a silent station ends the wait. Only
  // time with the link up counts: an outage is the send-failure rule's to judge.
  const auto bound = std::chrono::seconds(P().max_mqtt_delay_time);
  MqttClient & client = Mqtt();
  if (!check_in_silence_.Exceeds(now, client.IsConnected(), client.LinksMade(), bound)) {
    return false;
  }
  ReportError(kErrorReplyTimeout, "%s check in unanswered for %d s", name_.c_str(),
    static_cast<int>(bound.count()));
  return true;
}

std::chrono::seconds StationVisit::CheckInResendPeriod() const
{
  // The heartbeat period, kept below the publish gap after which the sub-task's watchdog takes
  // a silence for an interrupted link and stops counting it.
  const ParamManager & p = P();
  const int below_gap = p.max_mqtt_interval_time - 1;
  return std::chrono::seconds(std::max(1, std::min(p.heart_beat_sec, below_gap)));
}

}  // namespace task_center
