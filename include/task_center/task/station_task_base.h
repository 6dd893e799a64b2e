#ifndef TASK_CENTER_TASK_STATION_TASK_BASE_H
#define TASK_CENTER_TASK_STATION_TASK_BASE_H

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/steady_clock.h"
#include "mqtt/link_up_silence.h"
#include "mqtt/mqtt_connect.h"
#include "mqtt/observer.h"
#include "task_center/task/single_task.h"

class MqttClient;

namespace velkaron_mqtt
{
class OpenExchanges;
}  // namespace velkaron_mqtt

namespace task_center
{

// A sub-task's own status beside its task status.
struct StationInnerStatus
{
  enum : int
  {
    INIT = 0,
    RUNNING = 1,
    CANCEL = 2,
    OVER = 3,
    ERROR = 4,
  };
};

// Answers to the check-in and to the water checks, recorded from the station's replies.
struct StationCheckResult
{
  enum : int
  {
    NONE = 0,
    POSE_READY = 1,
    POSE_NOT_READY = 2,
    FAILED = 3,
  };
};

// What a sub-task needs from its surroundings; tests replace the clock and the client.
struct StationTaskContext
{
  std::shared_ptr<common_util::SteadyClock> clock = common_util::SystemSteadyClock();
  // The process's client when empty.
  std::shared_ptr<MqttClient> mqtt_client;
  // Create the 200 ms wall timer on the task center node; off when the owner ticks by hand.
  bool own_timer = true;
  // Tasks in the task center's queue; the task center's when empty.
  std::function<size_t()> queue_size;
  // The answers the station's requests are owed (the visit's station link's); the sub-task keeps
  // its own when empty.
  std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges;
};

// How long an answer to an open exchange is owed: conn_timeout_sec.
common_util::SteadyClock::Duration ExchangeAnswerBound();

// A book of owed answers of a sub-task's own, aged on `clock`: an answer owed for
// ExchangeAnswerBound is forgotten.
std::shared_ptr<velkaron_mqtt::OpenExchanges> MakeVisitExchanges(
  std::shared_ptr<common_util::SteadyClock> clock);

namespace station_task
{

// The active steps of a line, ordered by their next exchange time; steps due at the same time
// keep the order in which they came in.
struct ListNode
{
  std::shared_ptr<velkaron_mqtt::MqttConnectBase> step;
  std::shared_ptr<ListNode> next;

  void Insert(const std::shared_ptr<velkaron_mqtt::MqttConnectBase> & new_step);
  std::shared_ptr<velkaron_mqtt::MqttConnectBase> Pop();
  bool Empty() const {return step == nullptr;}
  size_t Size() const;
};

}  // namespace station_task

// The engine of every in-station sub-task: a line of periodic MQTT exchanges with the station,
// ordered by their hooks through the leaves' step states, polled from a 200 ms timer; the
// station's replies arrive as an MQTT receiver and are acted on only when they answer an open
// exchange of the visit; a watchdog ends the line when the station has gone silent while the
// robot keeps publishing.
//
// However the line ends (cancelled, by a station error or a go-out disagreement, by a failed
// exchange), every active step gets its last exchange (go-out, stop) through the same
// send-failure rule as its periodic ones, on the line's ticks, sent again until the station
// answers it or the step's time-out passes; the sub-task reports its end only once they are done.
// A station the watchdog has judged lost is waited for no more: each active step's last exchange
// goes out once, for a station that may be back, and is given up at once.
class StationTaskBase : public SingleTask, public observer::Observer,
  public std::enable_shared_from_this<StationTaskBase>
{
public:
  StationTaskBase(std::string name, StationTaskContext context);
  ~StationTaskBase() override;

  bool DoTask() override;
  bool DoCancel() override;
  bool DoRecover() override {return false;}
  bool DoPreempt() override {return false;}
  bool DoPause() override {return false;}
  bool IsRunning() override {return false;}

  // The leaf appends its steps with AddStep.
  virtual void InsertLine() = 0;
  // Stops the ticks, gives every step still active its last exchange now, once (the owner
  // cannot wait any longer: the line's own ends give them their whole patience), reports the ones
  // that did not reach the station, then runs `then`. Never waits for a tick: a running one ends
  // the line when it is done. Idempotent; the destructor calls it when the owner has not.
  void EndLine(std::function<void()> then = {});
  // MQTT watchdog; runs before every publish of the client.
  virtual void UpdateMessageTime();
  void MessageArrived(mqtt::const_message_ptr message) override;
  void OnPublish() override {UpdateMessageTime();}
  // Ends the line with an error (the active steps still get their last exchanges).
  virtual void DealError();
  virtual void DealCheckStationRe(const std::string & payload);
  // `asked_desire`: the robot desire of the request answered; unknown: the robot's desire now.
  virtual void DealDockStateRe(const std::string & payload, int asked_desire = -1);
  virtual void DealPreWaterRequestRe(const std::string & payload);
  virtual void DealSupplyMaterialRequestRe(const std::string & payload);

  // Cancels the line; a line that has failed stays failed.
  void DealCancel();
  // Sets the line's status; false when refused: a line that has failed stays failed.
  bool set_inner_status(int status);
  // The same, only while the status is still `expected`.
  bool ReplaceInnerStatus(int expected, int status);
  int InnerStatus();
  // One tick of the line (the timer's callback).
  void TimerRun();

  // Stamps the arrival of a station message: the station owes nothing until the next request.
  void StampMessageTime();
  // The line starts: the station's silence counts from its first request on.
  void RestartSilence();

  // The check-in answer taken from an open check-in of this visit (or the line's failure).
  int CheckInResult() const {return check_in_result_.load();}
  // Takes the answer and leaves none: one that lands meanwhile waits for the next take.
  int TakeCheckInResult() {return check_in_result_.exchange(StationCheckResult::NONE);}
  int WaterCheckResult() const {return water_check_result_.load();}
  bool GoOutDesire() const {return go_out_desire_.load();}
  size_t ActiveSteps() const {return line_->Size();}
  // A last exchange of the line failed for good.
  bool LastExchangeFailed() const {return last_exchange_failed_.load();}
  // The line was cancelled and failed only because the station did not confirm a last exchange.
  bool CancelEndUnconfirmed() const {return cancel_end_unconfirmed_.load();}
  // The owner's cancel reached the line before the line had ended.
  bool CancelTaken() const {return owner_cancel_reached_.load();}
  // The line ran and has ended, however (its last exchanges answered, or given up on): nothing
  // more is owed to the station. A line cancelled before any of its steps began told the station
  // nothing of the work.
  bool RanToItsEnd()
  {
    if (!begun_.load()) {
      return false;
    }
    const int inner = InnerStatus();
    return inner == StationInnerStatus::OVER ||
           (inner == StationInnerStatus::ERROR && active_steps_.load() == 0);
  }
  size_t PendingSteps() const {return pending_steps_.size();}
  // The answers owed to this visit's requests.
  const std::shared_ptr<velkaron_mqtt::OpenExchanges> & Exchanges() const
  {
    return context_.exchanges;
  }
  const std::string & Station() const {return station_;}

protected:
  // Replies are taken on the reply topics of station `station_id` only.
  void ListenTo(const std::string & station_id);
  // Appends a step to the pending steps, bound to this sub-task's clock, client and exchanges.
  void AddStep(const std::shared_ptr<velkaron_mqtt::MqttConnectBase> & step);
  velkaron_mqtt::StepTime Now() const {return context_.clock->Now();}
  const std::shared_ptr<common_util::SteadyClock> & Clock() const {return context_.clock;}
  // The client the line talks through: the context's, else the process's.
  MqttClient & Client();

  // Decodes a reply; an undecodable one is reported and not acted on.
  bool DecodeReply(const std::string & payload, google::protobuf::Message & message);
  void checkMessageTime();
  // Takes the station's answer to the check-in unless the line has failed.
  void NoteCheckInAnswer(int answer);

  StationTaskContext context_;
  std::vector<std::shared_ptr<velkaron_mqtt::MqttConnectBase>> pending_steps_;
  std::shared_ptr<station_task::ListNode> line_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  rclcpp::TimerBase::SharedPtr timer_;
  std::mutex inner_mutex_;
  int inner_status_ = StationInnerStatus::INIT;
  // Steady-clock time points (nanoseconds since the clock's epoch) of the last two publishes.
  std::atomic<int64_t> last_publish_time_{0};
  std::atomic<int64_t> prev_publish_time_{0};
  // The station's silence since its last message, counted while the link is up.
  std::mutex silence_mutex_;
  velkaron_mqtt::LinkUpSilence station_silence_;
  // No poll before this time: ticks poll at most every 500 ms.
  velkaron_mqtt::StepTime next_poll_time_{};
  std::atomic<bool> go_out_desire_{false};
  std::atomic<int> check_in_result_{StationCheckResult::NONE};
  std::atomic<int> water_check_result_{0};
  // By the full reply topic of the station; given the payload and the wish of the request answered.
  std::map<std::string, std::function<void(const std::string &, int)>> reply_handlers_;
  std::string station_;

private:
  void Tick();
  // set_inner_status with the inner mutex held.
  bool SetInnerStatusUnlock(int status);
  // Stop mode: the pending steps are dropped and every active step's last exchange is due.
  void BeginStopping();
  // Ends the active steps whose last exchange the station has answered, wherever they stand.
  void DropAnsweredSteps();
  // Ends the line when asked; the tick mutex is held.
  void FinishLine();
  // The station was judged lost: every active step's last exchange goes out once, unwaited for.
  void GiveUpOnTheLostStation();
  // Whether the station has been silent for more than `bound` (seconds, with the link up) since
  // the oldest answer it still owes; the first time while the line runs, it is judged lost and the
  // line fails. The watchdog and the last exchanges judge this one count.
  bool JudgeStationSilence(velkaron_mqtt::StepTime now, std::chrono::seconds bound);

  // The line is in stop mode (set by the tick).
  std::atomic<bool> stopping_{false};
  // The station has been judged lost (set by JudgeStationSilence; the tick reads it).
  std::atomic<bool> station_lost_{false};
  // The longest pace of the line's asking steps, in seconds, as they were made: a publishing gap
  // that long is the line's own heart beat, never an interrupted link, whatever is reloaded since.
  std::atomic<int> own_pace_sec_{0};
  // A last exchange failed for good in stop mode (set by the tick).
  std::atomic<bool> last_exchange_failed_{false};
  // The cancelled line's end failed for that reason alone (set by the tick).
  std::atomic<bool> cancel_end_unconfirmed_{false};
  // Set by DoCancel when the owner's cancel reached a line that had not ended (also one already
  // stopping on the station's word).
  std::atomic<bool> owner_cancel_reached_{false};
  // A step of the line has begun its exchanges with the station.
  std::atomic<bool> begun_{false};
  // Active steps as the last tick left them, for DoTask: a failed line ends once they are done.
  std::atomic<size_t> active_steps_{0};
  // Held by a tick and by the line's end.
  std::mutex tick_mutex_;
  std::mutex end_mutex_;
  std::atomic<bool> end_requested_{false};
  bool line_ended_ = false;
  std::function<void()> end_then_;
  void CreateTimer();
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_TASK_BASE_H
