#ifndef MQTT_MQTT_CONNECT_H
#define MQTT_MQTT_CONNECT_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common_util/steady_clock.h"
#include "mqtt/link_up_silence.h"
#include "mqtt/send_judge.h"
#include "robot/base_station_mqtt.pb.h"

class MqttClient;

namespace velkaron_mqtt
{

class OpenExchanges;
struct ExchangeId;

using StepTime = common_util::SteadyClock::TimePoint;
// Decides whether the step may begin; may write the time of the first exchange.
using BeginHook = std::function<bool(StepTime &)>;
// Asked before each due exchange; false makes that exchange the last.
using ContinueHook = std::function<bool(const StepTime &)>;
// Whether the station has left the answers it owes unanswered for longer than `bound` at `now`,
// counted from the oldest of them.
using SilenceHook = std::function<bool(StepTime now, std::chrono::seconds bound)>;
// The send-failure tolerance, read each time it is used.
using ToleranceSource = std::function<std::chrono::seconds()>;

// Results of MqttConnectBase::Process.
enum StepResult : int
{
  kStepExchanged = 0,   // the step goes on (an exchange succeeded or a send failure is tolerated)
  kStepFailed = 1,      // an exchange failed
  kStepNotBegun = 2,    // the begin hook declined
  kStepWaiting = 3,     // begun now, or nothing due yet
  kStepFinished = 4,
};

// One periodic request/response conversation with a station, polled by its owner. Every
// exchange of a step, its last one (go-out, stop) included, goes through one send-failure rule
// (SendJudge): a request that did not leave the robot while the broker link is down is sent again
// at the step's next turn until the link has been away for the tolerance; only then, or at once
// for a request that cannot leave at all, does the exchange fail. A last exchange that left the
// robot is owed its answer: it is sent again at each turn until the station answers it, so a
// station off the broker when it went still hears it once it is back. The station may stay
// silent as long as the send-failure tolerance (the visit's silence bound), or the step's answer
// time-out when that is longer, counted from the oldest answer the station still owes when a
// silence hook is set (the owner's one count), else from the first sending that left the robot;
// after that the step fails, logged. It never counts as answered.
class MqttConnectBase
{
public:
  // `answer_timeout_sec`: how long at least a last exchange that left the robot waits for its
  // answer.
  MqttConnectBase(
    BeginHook begin, ContinueHook keep_on, int interval_sec, int answer_timeout_sec = 0);
  virtual ~MqttConnectBase() = default;

  // One poll; `stop` makes a running step's last exchange due now (a retry of it waits for its
  // turn, as any exchange's does).
  int Process(bool stop);
  // Makes a running step's last exchange due now, without polling it; a step whose last exchange
  // is already due keeps its turn.
  void Stop();
  // Makes the last exchange due now whatever its turn: for an owner that cannot wait.
  void StopNow();

  // One exchange; `last` marks the final one. True when the exchange counts as made.
  virtual bool CommunicationOnce(bool last) = 0;
  virtual bool TryBegin();
  // Asks the continue hook; its false makes the next exchange the last one.
  virtual bool TryContinue();

  int State() const {return state_;}
  // The step's own pace: seconds between its exchanges, fixed when it was made.
  int IntervalSec() const {return interval_;}
  // Whether its exchanges ask the station something (an empty step only paces its hooks).
  virtual bool Asks() const {return true;}
  // The last exchange has left the robot and its answer is awaited (or was given up on).
  bool LastSent() const {return last_sent_;}
  // The last exchange has left the robot and the station has answered it: the next poll ends
  // the step without sending anything.
  bool LastAnswered() const {return last_sent_ && last_answered_->load();}
  StepTime NextTime() const {return next_time_;}
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock) {clock_ = std::move(clock);}
  // How long sends that did not leave the robot while the broker link is down are retried at
  // the interval before the step reports a failure (SendJudge), and how long the station may
  // leave the last exchange unanswered; read each time it is used. None: 0, at once, and the
  // answer time-out.
  void SetSendFailureTolerance(ToleranceSource tolerance) {patience_ = std::move(tolerance);}
  void SetSendFailureTolerance(std::chrono::seconds tolerance)
  {
    patience_ = [tolerance] {return tolerance;};
  }
  // Judges the station's silence for the last exchange; none: the step counts its own, from the
  // last exchange's first sending.
  void SetStationSilence(SilenceHook silence) {station_silence_ = std::move(silence);}
  // The client the exchanges go through; the process's client when none is set.
  void SetClient(std::shared_ptr<MqttClient> client) {client_ = std::move(client);}
  // Where the answers owed to this step's requests are kept; none: nothing is matched.
  void SetExchanges(std::shared_ptr<OpenExchanges> exchanges) {exchanges_ = std::move(exchanges);}

protected:
  MqttClient & Client();
  // Sends `request` on `req_topic` as exchange `id`, asking `wish` where the reply does not echo
  // it; the send status (0 sent, 1 not sent, 2 no JSON form).
  int Send(
    const google::protobuf::Message & request, const std::string & req_topic,
    const ExchangeId & id, int wish = -1);

  // Set by a kind's exchange when its request did not leave the robot.
  bool send_unreachable_ = false;

  StepTime begin_time_{};
  StepTime next_time_{};
  int state_ = 0;
  // The next exchange is the last one.
  bool last_due_ = false;
  int interval_;
  ContinueHook continue_;
  BeginHook begin_;

private:
  // A failed exchange that may still be a broker hiccup: true while it is tolerated.
  bool ToleratedFailure(StepTime now);
  // kStepFinished: the last exchange was answered; kStepFailed: its answer is given up on
  // (logged); kStepExchanged: it is still owed and sent again at its turn.
  int LastExchangeVerdict(StepTime now);

  int answer_timeout_;
  // Set by Send: this exchange's request left the robot and is owed an answer.
  bool left_now_ = false;
  bool last_sent_ = false;
  // The last exchange has been handed to the client at least once.
  bool last_opened_ = false;
  // How long the station has left the last exchange unanswered since it first left the robot:
  // time the link was away is no time the station had to answer it.
  LinkUpSilence last_silence_;
  std::string last_topic_;
  // Shared by every sending of the last exchange: set when any of them is answered.
  const std::shared_ptr<std::atomic<bool>> last_answered_ = std::make_shared<std::atomic<bool>>(false);

  std::shared_ptr<common_util::SteadyClock> clock_;
  std::shared_ptr<MqttClient> client_;
  std::shared_ptr<OpenExchanges> exchanges_;
  SendJudge judge_{std::chrono::seconds(0)};
  // The send-failure tolerance now.
  std::chrono::seconds Patience() const {return patience_ ? patience_() : std::chrono::seconds(0);}

  // How long the station may leave the last exchange unanswered (the send-failure tolerance).
  ToleranceSource patience_;
  SilenceHook station_silence_;
};

// Paces its hooks only; sends nothing.
class MqttConnectEmpty : public MqttConnectBase
{
public:
  using MqttConnectBase::MqttConnectBase;
  bool CommunicationOnce(bool /*last*/) override {return true;}
  bool Asks() const override {return false;}
};

// "In the station and staying" every interval; "going out" at the end when asked.
class MqttConnectHeartbeat : public MqttConnectBase
{
public:
  MqttConnectHeartbeat(
    BeginHook begin, ContinueHook keep_on, int interval_sec, const std::string & station_id,
    bool go_out, int timeout_sec);
  bool CommunicationOnce(bool last) override;

  velkaron_base_station_mqtt::PositionConfirmReq request_;
  bool go_out_;
};

// Asks the station every interval whether its water work has finished.
class MqttConnectCheckFinish : public MqttConnectBase
{
public:
  MqttConnectCheckFinish(
    BeginHook begin, ContinueHook keep_on, int interval_sec, const std::string & station_id,
    int timeout_sec);
  bool CommunicationOnce(bool last) override;

  velkaron_base_station_mqtt::StationCheckReq request_;
};

// Runs one station supply in a mode, resent every interval; stopped at the end.
class MqttConnectMaterial : public MqttConnectBase
{
public:
  MqttConnectMaterial(
    BeginHook begin, ContinueHook keep_on, int interval_sec, const std::string & station_id,
    int supply_type, int action, int duration, int timeout_sec);
  bool CommunicationOnce(bool last) override;

  velkaron_base_station_mqtt::SupplyMaterialReq request_;
  bool sent_ = false;
};

}  // namespace velkaron_mqtt

#endif  // MQTT_MQTT_CONNECT_H
