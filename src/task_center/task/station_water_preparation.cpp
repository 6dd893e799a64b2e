// The station visit's disinfectant-water preparation, on a thread of its own.
#include "task_center/task/station_task_total.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common_util/thread_name.h"
#include "mqtt/station_topic_observer.h"
#include "mqtt/station_topics.h"
#include "robot/base_station_mqtt.pb.h"
#include "task_center/task/step_machine.h"
#include "station_visit_shared.h"

namespace task_center
{

namespace
{

// One run of the disinfectant-water preparation, on the preparation's thread: the request until
// it has left the robot, the station's word on it, then the water checks until the station
// reports the water ready. Each wait is a row of the step machine, polled once a second; the
// whole run gives up once more than prepare_water_timeout_sec whole seconds have passed since
// it began, whichever wait it is in. The preparation asks the station only: it holds nothing and
// leaves nothing of the robot on, and it is ended from outside through its job.
class WaterPreparation
{
public:
  using Row = StepRow<WaterPreparation>;
  enum Step : int32_t {kAsk = 0, kAwaitWord = 1, kCheckWater = 2};

  explicit WaterPreparation(PrepareJob & job);

  // 0 once the station reports the water ready, 1 when the preparation failed or was ended.
  StationTaskPrepareResult Run();

  // The step machine's part.
  void GiveBackHold(StepHold) {}
  void SwitchOffDevice(StepDevice) {}
  bool StepRuns() const {return !ready_ && !job_.Ended();}
  void OnStepOverdue(const Row & row, int64_t elapsed, int64_t bound);

private:
  // The station's word on the preparation, when one came that the book gives it.
  enum class Word {kNone, kAccepted, kRefused};

  static const std::vector<Row> & Rows();
  common_util::SteadyClock::TimePoint Now() const {return job_.clock->Now();}

  // kAsk: the request and the observer of its answer; sends it until it has left the robot.
  bool MakeRequest();
  bool Ask();
  // kAwaitWord: waits for the station to take the preparation on.
  bool BeginAwaitWord();
  bool AwaitWord();
  // kCheckWater: asks whether the water is ready, again each heart beat.
  bool BeginChecks();
  bool CheckWater();

  Word StationWord();
  bool SendCheck();

  PrepareJob & job_;
  MqttClient & client_;
  const std::string & station_id_;
  // Nothing of the preparation leaves the robot once its visit has ended.
  const MqttClient::SendWanted wanted_;
  velkaron_mqtt::SendJudge judge_;
  common_util::SteadyClock::TimePoint start_;
  velkaron_base_station_mqtt::PrepareDisinfectantReq request_;
  std::shared_ptr<velkaron_base_station_mqtt::PrepareDisinfectantRsp> prepare_reply_;
  std::shared_ptr<PrepareDisinfectantObserver> prepare_observer_;
  velkaron_mqtt::Asking asking_;
  velkaron_base_station_mqtt::StationCheckReq check_;
  std::shared_ptr<velkaron_base_station_mqtt::StationCheckRsp> check_reply_;
  std::shared_ptr<StationCheckWaterObserver> check_observer_;
  // A check not sent while the link is away goes again at the next heart beat. A "ready" owed to
  // an ended visit says nothing of the water this visit asked for: such answers stay closed.
  velkaron_mqtt::Asking check_asking_;
  // The station's silence counts from the first check that reached it since its last answer, and
  // only while the link is up: an outage is the judge's.
  velkaron_mqtt::LinkUpSilence silence_;
  common_util::SteadyClock::TimePoint last_send_{};
  bool ready_ = false;
  StepMachine<WaterPreparation> steps_;
};

WaterPreparation::WaterPreparation(PrepareJob & job)
: job_(job),
  client_(*job.client),
  station_id_(job.station_id),
  wanted_([&job] {return !job.Ended();}),
  steps_(*this, Rows(), [clock = job.clock] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
               clock->Now().time_since_epoch()).count());
    })
{
}

const std::vector<WaterPreparation::Row> & WaterPreparation::Rows()
{
  // One bound for the whole run, from its start.
  const StepAmount bound = StepAmount::Read([] {
        return static_cast<int64_t>(P().prepare_water_timeout_sec);
      });
  static const std::vector<Row> rows = {
    Row(kAsk, "ask", &WaterPreparation::MakeRequest, &WaterPreparation::Ask)
    .Bound(bound, BoundScope::kRun).Answers({}),
    Row(kAwaitWord, "await the word", &WaterPreparation::BeginAwaitWord,
      &WaterPreparation::AwaitWord).Bound(bound, BoundScope::kRun).Answers({}),
    Row(kCheckWater, "check the water", &WaterPreparation::BeginChecks,
      &WaterPreparation::CheckWater).Bound(bound, BoundScope::kRun).Answers({}),
  };
  return rows;
}

StationTaskPrepareResult WaterPreparation::Run()
{
  start_ = Now();
  steps_.Enter(kAsk);
  if (!steps_.Start()) {
    return 1;
  }
  // A wait that hands over to the next starts it in the same turn.
  while (steps_.Poll()) {
    if (ready_) {
      return 0;
    }
    job_.Pause(std::chrono::seconds(1));
  }
  return 1;
}

void WaterPreparation::OnStepOverdue(const Row & row, int64_t, int64_t)
{
  if (row.id == kCheckWater) {
    ReportError(kErrorPrepareTimeout, "prepare water timeout");
  } else {
    ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
  }
}

bool WaterPreparation::MakeRequest()
{
  request_.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdPreWaterRequest);
  request_.mutable_req_header()->mutable_robot_id()->set_uuid(station_id_);
  auto * action = request_.mutable_cmd()->mutable_action_cmd();
  action->set_action(velkaron_base_station_mqtt::ENUM_ACTION_SOFT);
  action->set_supply_type(velkaron_base_station_mqtt::ENUM_SUPPLY_PREPARE_DISINFECTANT);
  action->set_duration(0);
  request_.mutable_cmd()->set_disinfection_tablets_num(job_.param.tablets_num);
  request_.mutable_cmd()->set_water_volume(job_.param.water_volume);
  prepare_reply_ = std::make_shared<velkaron_base_station_mqtt::PrepareDisinfectantRsp>();
  prepare_observer_ = std::make_shared<PrepareDisinfectantObserver>(
    prepare_reply_, station_id_, job_.exchanges);
  client_.Attach(prepare_observer_);
  asking_.answer_holds_later = true;
  return true;
}

bool WaterPreparation::Ask()
{
  if (steps_.Overdue()) {
    return false;
  }
  // The request, sent once, is owed its answer until the run gives up, and nothing is asked that
  // nobody would wait for.
  asking_.bound = start_ + std::chrono::seconds(steps_.Current()->bound.Get()) +
    std::chrono::seconds(1) - Now();
  const auto status = velkaron_mqtt::SendExchange(client_, job_.exchanges.get(), request_,
      velkaron_mqtt::PrepareExchange(station_id_),
      velkaron_mqtt::FormatTopic(StationTopicPreWaterRequest, station_id_), true, wanted_,
      asking_);
  const auto verdict = judge_.Judge(status, client_, Now());
  if (verdict == velkaron_mqtt::SendVerdict::SENT) {
    steps_.Enter(kAwaitWord);
    return steps_.Start();
  }
  if (job_.Ended()) {
    return false;
  }
  if (verdict == velkaron_mqtt::SendVerdict::FAILED) {
    ReportError(kErrorStationReply, "MQTT Prepare get error");
    return false;
  }
  return true;
}

bool WaterPreparation::BeginAwaitWord()
{
  return !job_.Ended() && !steps_.Overdue();
}

bool WaterPreparation::AwaitWord()
{
  const Word word = StationWord();
  if (word == Word::kRefused) {
    return false;
  }
  if (word == Word::kAccepted) {
    steps_.Enter(kCheckWater);
    return steps_.Start();
  }
  return !job_.Ended();
}

// An acceptance is taken once; a refusal fails the preparation, before or after an acceptance
// (one that may have been an ended visit's, see velkaron_mqtt::Asking::answer_holds_later).
WaterPreparation::Word WaterPreparation::StationWord()
{
  const int state = prepare_observer_->State();
  if (state == kReplyUndecodable) {
    return Word::kRefused;
  }
  if (state != kReplyParsed) {
    return Word::kNone;
  }
  velkaron_base_station_mqtt::PrepareDisinfectantRsp reply;
  {
    std::lock_guard<std::mutex> lock(prepare_observer_->Mutex());
    reply = *prepare_reply_;
  }
  prepare_observer_->ResetState();
  if (reply.rsp_header().err_code() != 0) {
    ReportError(kErrorStationReply, "MQTT prepare disinfectant get error, code: %d, msg : %s",
      static_cast<int>(reply.rsp_header().err_code()), reply.rsp_header().err_msg().c_str());
    return Word::kRefused;
  }
  return Word::kAccepted;
}

bool WaterPreparation::BeginChecks()
{
  check_reply_ = std::make_shared<velkaron_base_station_mqtt::StationCheckRsp>();
  check_observer_ = std::make_shared<StationCheckWaterObserver>(
    check_reply_, station_id_, job_.exchanges);
  client_.Attach(check_observer_);
  check_.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdCheckStation);
  check_.mutable_req_header()->mutable_robot_id()->set_uuid(station_id_);
  check_.set_check_type(velkaron_base_station_mqtt::ENUM_WATER_READY);
  if (!SendCheck()) {
    return false;
  }
  last_send_ = Now();
  return CheckWater();
}

bool WaterPreparation::SendCheck()
{
  const auto status = velkaron_mqtt::SendExchange(client_, job_.exchanges.get(), check_,
      velkaron_mqtt::CheckExchange(station_id_, velkaron_base_station_mqtt::ENUM_WATER_READY),
      velkaron_mqtt::FormatTopic(StationTopicCheckStation, station_id_), false, wanted_,
      check_asking_);
  const auto sent_at = Now();
  const auto verdict = judge_.Judge(status, client_, sent_at);
  if (verdict == velkaron_mqtt::SendVerdict::SENT && !silence_.Counting()) {
    silence_.Start(sent_at, client_.LinksMade());
  }
  if (verdict != velkaron_mqtt::SendVerdict::FAILED) {
    return true;
  }
  if (!job_.Ended()) {
    ReportError(kErrorStationReply, "MQTT Prepare water check get error, code: %d, msg : %s",
      static_cast<int>(status), MqttClient::SendStatusText(status));
  }
  return false;
}

bool WaterPreparation::CheckWater()
{
  if (steps_.Overdue()) {
    return false;
  }
  if (job_.Ended()) {
    return false;
  }
  if (StationWord() == Word::kRefused) {
    return false;
  }
  const common_util::SteadyClock::TimePoint now = Now();
  const int state = check_observer_->State();
  if (state == kReplyUndecodable) {
    return false;
  }
  if (state == kReplyParsed) {
    velkaron_base_station_mqtt::StationCheckRsp reply;
    {
      std::lock_guard<std::mutex> lock(check_observer_->Mutex());
      reply = *check_reply_;
    }
    if (reply.rsp_header().err_code() != 0) {
      ReportError(kErrorStationReply, "MQTT Material get error, code: %d, msg : %s",
        static_cast<int>(reply.rsp_header().err_code()), reply.rsp_header().err_msg().c_str());
      return false;
    }
    if (reply.robot_check() == velkaron_base_station_mqtt::ENUM_READY) {
      ready_ = true;
      return true;
    }
    // Answered: the station owes nothing until the next check leaves the robot.
    silence_.Stop();
    check_observer_->ResetState();
  }
  if (silence_.Exceeds(now, client_.IsConnected(), client_.LinksMade(),
    std::chrono::seconds(P().max_mqtt_delay_time)))
  {
    ReportError(kErrorReplyTimeout, "prepare water check rsp timeout");
    return false;
  }
  if (job_.SecondsSince(last_send_) > P().heart_beat_sec) {
    if (!SendCheck()) {
      return false;
    }
    last_send_ = now;
  }
  return true;
}

}  // namespace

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
  if (job.station_id.empty()) {
    return 1;
  }
  WaterPreparation preparation(job);
  return preparation.Run();
}

}  // namespace task_center
