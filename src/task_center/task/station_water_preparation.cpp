// The station visit's disinfectant-water preparation, on a thread of its own.
#include "task_center/task/station_task_total.h"

#include <thread>

#include "common_util/thread_name.h"
#include "mqtt/station_topic_observer.h"
#include "mqtt/station_topics.h"
#include "robot/base_station_mqtt.pb.h"
#include "station_visit_shared.h"

namespace task_center
{

bool StationVisit::PrepareDisinfectantWater()
{
  const bool deep = param_.supply_tag == DEEP_SELF_CLEAN_INSERT ||
    param_.supply_tag == DEEP_SELF_CLEAN_FINAL;
  const bool supply = param_.supply_tag == SUPPLY_ALL || param_.supply_tag == SUPPLY_POWER_OUT;
  if (!deep && !(supply && param_.water_volume > 0)) {
    return true;
  }
  prepare_running_ = true;
  RCLCPP_INFO(TaskCenterLogger(), "start prepare disinfectant water");
  auto job = std::make_shared<PrepareJob>();
  job->station_id = bs_handle_->Get().station_id;
  job->param = param_;
  job->client_owner = context_.mqtt_client;
  job->client = &Mqtt();
  job->clock = context_.sub_task_context.clock ? context_.sub_task_context.clock :
    common_util::SystemSteadyClock();
  job->exchanges = exchanges_;
  prepare_job_ = job;
  // The job holds only its own state: the visit may go at any time without waiting for it.
  std::thread([job] {
      common_util::NameThisThread("water_prepare");
      const StationTaskPrepareResult result = ExecPrepareDisinfectantWater(*job);
      {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->result = result;
        job->finished = true;
      }
      job->changed.notify_all();
    }).detach();
  return true;
}

StationTaskPrepareResult StationVisit::ExecPrepareDisinfectantWater(PrepareJob & job)
{
  const common_util::SteadyClock::TimePoint start = job.clock->Now();
  const std::string & station_id = job.station_id;
  if (station_id.empty()) {
    return 1;
  }
  const ParamManager & p = P();
  MqttClient & client = *job.client;
  velkaron_base_station_mqtt::PrepareDisinfectantReq request;
  request.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdPreWaterRequest);
  request.mutable_req_header()->mutable_robot_id()->set_uuid(station_id);
  auto * action = request.mutable_cmd()->mutable_action_cmd();
  action->set_action(velkaron_base_station_mqtt::ENUM_ACTION_SOFT);
  action->set_supply_type(velkaron_base_station_mqtt::ENUM_SUPPLY_PREPARE_DISINFECTANT);
  action->set_duration(0);
  request.mutable_cmd()->set_disinfection_tablets_num(job.param.tablets_num);
  request.mutable_cmd()->set_water_volume(job.param.water_volume);
  auto prepare_reply = std::make_shared<velkaron_base_station_mqtt::PrepareDisinfectantRsp>();
  auto prepare_observer = std::make_shared<PrepareDisinfectantObserver>(
    prepare_reply, station_id, job.exchanges);
  client.Attach(prepare_observer);
  // Nothing of the preparation leaves the robot once its visit has ended.
  const MqttClient::SendWanted wanted = [&job] {return !job.Ended();};
  velkaron_mqtt::SendJudge judge;
  // The preparation gives up once more than prepare_water_timeout_sec whole seconds have passed
  // since it began, that is at this instant; its request, sent once, is owed its answer until
  // then, and nothing is asked that nobody would wait for.
  const common_util::SteadyClock::TimePoint gives_up_at =
    start + std::chrono::seconds(p.prepare_water_timeout_sec) + std::chrono::seconds(1);
  auto waited_out = [&job, gives_up_at] {return job.clock->Now() >= gives_up_at;};
  velkaron_mqtt::Asking asking;
  asking.answer_holds_later = true;
  while (true) {
    if (waited_out()) {
      ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
      return 1;
    }
    asking.bound = gives_up_at - job.clock->Now();
    const auto status = velkaron_mqtt::SendExchange(client, job.exchanges.get(), request,
        velkaron_mqtt::PrepareExchange(station_id),
        velkaron_mqtt::FormatTopic(StationTopicPreWaterRequest, station_id), true, wanted,
        asking);
    const auto verdict = judge.Judge(status, client, job.clock->Now());
    if (verdict == velkaron_mqtt::SendVerdict::SENT) {
      break;
    }
    if (job.Ended()) {
      return 1;
    }
    if (verdict == velkaron_mqtt::SendVerdict::FAILED) {
      ReportError(kErrorStationReply, "MQTT Prepare get error");
      return 1;
    }
    if (waited_out()) {
      ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
      return 1;
    }
    job.Pause(std::chrono::seconds(1));
  }
  // The station's word on the preparation, when one came that the book gives it: an acceptance
  // is taken once; a refusal fails it, before or after an acceptance (one that may have been an
  // ended visit's, see velkaron_mqtt::Asking::answer_holds_later).
  enum class Word {kNone, kAccepted, kRefused};
  auto station_word = [&]() {
      const int state = prepare_observer->State();
      if (state == kReplyUndecodable) {
        return Word::kRefused;
      }
      if (state != kReplyParsed) {
        return Word::kNone;
      }
      velkaron_base_station_mqtt::PrepareDisinfectantRsp reply;
      {
        std::lock_guard<std::mutex> lock(prepare_observer->Mutex());
        reply = *prepare_reply;
      }
      prepare_observer->ResetState();
      if (reply.rsp_header().err_code() != 0) {
        ReportError(kErrorStationReply, "MQTT prepare disinfectant get error, code: %d, msg : %s",
          static_cast<int>(reply.rsp_header().err_code()), reply.rsp_header().err_msg().c_str());
        return Word::kRefused;
      }
      return Word::kAccepted;
    };
  while (true) {
    if (job.Ended()) {
      return 1;
    }
    if (waited_out()) {
      ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
      return 1;
    }
    job.Pause(std::chrono::seconds(1));
    const Word word = station_word();
    if (word == Word::kRefused) {
      return 1;
    }
    if (word == Word::kAccepted) {
      break;
    }
  }
  auto check_reply = std::make_shared<velkaron_base_station_mqtt::StationCheckRsp>();
  auto check_observer = std::make_shared<StationCheckWaterObserver>(
    check_reply, station_id, job.exchanges);
  client.Attach(check_observer);
  velkaron_base_station_mqtt::StationCheckReq check;
  check.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdCheckStation);
  check.mutable_req_header()->mutable_robot_id()->set_uuid(station_id);
  check.set_check_type(velkaron_base_station_mqtt::ENUM_WATER_READY);
  // A check not sent while the link is away goes again at the next heart beat. A "ready" owed to
  // an ended visit says nothing of the water this visit asked for: such answers stay closed.
  velkaron_mqtt::Asking check_asking;
  // The station's silence counts from the first check that reached it since its last answer, and
  // only while the link is up: an outage is the judge's.
  velkaron_mqtt::LinkUpSilence silence;
  auto send_check = [&]() {
      const auto status = velkaron_mqtt::SendExchange(client, job.exchanges.get(), check,
          velkaron_mqtt::CheckExchange(station_id, velkaron_base_station_mqtt::ENUM_WATER_READY),
          velkaron_mqtt::FormatTopic(StationTopicCheckStation, station_id), false, wanted,
          check_asking);
      const auto sent_at = job.clock->Now();
      const auto verdict = judge.Judge(status, client, sent_at);
      if (verdict == velkaron_mqtt::SendVerdict::SENT && !silence.Counting()) {
        silence.Start(sent_at, client.LinksMade());
      }
      if (verdict != velkaron_mqtt::SendVerdict::FAILED) {
        return true;
      }
      if (!job.Ended()) {
        ReportError(kErrorStationReply, "MQTT Prepare water check get error, code: %d, msg : %s",
          static_cast<int>(status), MqttClient::SendStatusText(status));
      }
      return false;
    };
  if (!send_check()) {
    return 1;
  }
  common_util::SteadyClock::TimePoint last_send = job.clock->Now();
  while (true) {
    if (waited_out()) {
      ReportError(kErrorPrepareTimeout, "prepare water timeout");
      return 1;
    }
    if (job.Ended()) {
      return 1;
    }
    if (station_word() == Word::kRefused) {
      return 1;
    }
    const common_util::SteadyClock::TimePoint now = job.clock->Now();
    const int state = check_observer->State();
    if (state == kReplyUndecodable) {
      return 1;
    }
    if (state == kReplyParsed) {
      velkaron_base_station_mqtt::StationCheckRsp reply;
      {
        std::lock_guard<std::mutex> lock(check_observer->Mutex());
        reply = *check_reply;
      }
      if (reply.rsp_header().err_code() != 0) {
        ReportError(kErrorStationReply, "MQTT Material get error, code: %d, msg : %s",
          static_cast<int>(reply.rsp_header().err_code()), reply.rsp_header().err_msg().c_str());
        return 1;
      }
      if (reply.robot_check() == velkaron_base_station_mqtt::ENUM_READY) {
        return 0;
      }
      // Answered: the station owes nothing until the next check leaves the robot.
      silence.Stop();
      check_observer->ResetState();
    }
    if (silence.Exceeds(now, client.IsConnected(), client.LinksMade(),
      std::chrono::seconds(p.max_mqtt_delay_time)))
    {
      ReportError(kErrorReplyTimeout, "prepare water check rsp timeout");
      return 1;
    }
    if (job.SecondsSince(last_send) > p.heart_beat_sec) {
      if (!send_check()) {
        return 1;
      }
      last_send = now;
    }
    job.Pause(std::chrono::seconds(1));
  }
}

}  // namespace task_center
