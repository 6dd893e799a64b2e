// Speech: event speeches by strategy priority and the state speech after a long silence.
#include <chrono>

#include "common_util/sync_call_service_core.h"
#include "robot/robot.h"

namespace robot
{

namespace
{

constexpr std::chrono::seconds kStateSpeechSilence{600};
constexpr std::chrono::seconds kIdleSpeechTick{1};
constexpr int64_t kSpeakTimeoutMs = 10000;
constexpr int64_t kSpeakServerWaitMs = 1000;

}  // namespace

void Robot::EventTrigSpeak(const std::vector<std::string> & params)
{
  // Runs in a handler, under the event lock: the speech itself waits for the lock's release.
  pending_speech_ = PendingSpeech{current_event_id_.load(), params};
}

void Robot::SpeakEvent(const PendingSpeech & pending)
{
  if (!strategy_center_) {
    return;
  }
  std::lock_guard<std::mutex> call_lock(speak_call_mutex_);
  RobotStrategyBase * strategy = nullptr;
  const RobotStrategyBase * previous = nullptr;
  std::string text;
  bool to_say = false;
  {
    std::lock_guard<std::mutex> lock(speech_mutex_);
    strategy = strategy_center_->GetMatchRobotStrategy(
      kQueryEvent, pending.event_id, CurrentStrategyState());
    if (strategy == nullptr) {
      return;
    }
    if (!pending.params.empty() && !strategy->SpeakContentFormat(pending.params)) {
      return;
    }
    if (current_speaking_strategy_ != nullptr &&
      strategy->priority > current_speaking_strategy_->priority)
    {
      RCLCPP_INFO(get_logger(),
        "Current speaking strategy %s priority higher than trig strategy %s, cur event id : %d",
        current_speaking_strategy_->name.c_str(), strategy->name.c_str(), pending.event_id);
      return;
    }
    RCLCPP_INFO(get_logger(), "Current speak Strategy is %s", strategy->name.c_str());
    if (!speak_client_) {
      RCLCPP_INFO(get_logger(), "no client");
      return;
    }
    to_say = strategy->TakeSpeech(SteadySeconds(*strategy_center_->Clock()), &text);
    // Current before the call: a speech that ends before the service answers must clear it.
    previous = current_speaking_strategy_;
    current_speaking_strategy_ = strategy;
  }
  if (to_say && !CallSpeakService(text)) {
    std::lock_guard<std::mutex> lock(speech_mutex_);
    if (current_speaking_strategy_ == strategy) {
      current_speaking_strategy_ = previous;
    }
  }
}

bool Robot::CallSpeakService(const std::string & text)
{
  if (text.empty()) {
    RCLCPP_INFO(get_logger(), "Content is empty");
    return true;
  }
  RCLCPP_INFO(get_logger(), "Robot speak %s", text.c_str());
  ServiceCallData<Speak> data;
  data.request->text = text;
  if (!common_util::detail::SyncCallServiceWithLogger<Speak>(
      get_logger(), speak_client_, data, kSpeakTimeoutMs, kSpeakServerWaitMs))
  {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Robot speak call failed!", kErrorSpeakCall);
    return false;
  }
  return true;
}

void Robot::SpeakStatusCallback(SpeakStatus message)
{
  std::lock_guard<std::mutex> lock(speech_mutex_);
  if (speaking_ && !message.speaking) {
    current_speaking_strategy_ = nullptr;
    speech_end_time_ = clock_->Now();
    idle_speech_reference_ = speech_end_time_;
  }
  speaking_ = message.speaking;
}

const RobotStrategyBase * Robot::CurrentSpeakingStrategy()
{
  std::lock_guard<std::mutex> lock(speech_mutex_);
  return current_speaking_strategy_;
}

void Robot::IdleSpeakLoop()
{
  while (true) {
    {
      std::unique_lock<std::mutex> lock(idle_stop_mutex_);
      // One look a second on the node's clock.
      if (clock_->WaitUntil(lock, idle_stop_cv_, clock_->Now() + kIdleSpeechTick,
        [this] {return idle_stop_;}))
      {
        return;
      }
    }
    IdleSpeakOnce();
  }
}

void Robot::IdleSpeakOnce()
{
  if (!strategy_center_) {
    return;
  }
  std::lock_guard<std::mutex> call_lock(speak_call_mutex_);
  std::string text;
  bool to_say = false;
  {
    std::lock_guard<std::mutex> lock(speech_mutex_);
    const auto now = clock_->Now();
    if (now - idle_speech_reference_ < kStateSpeechSilence) {
      return;
    }
    // The next state speech comes after another full silence, whether or not this one is heard.
    idle_speech_reference_ = now;
    RobotStrategyBase * strategy =
      strategy_center_->GetMatchRobotStrategy(kQueryIdleSpeech, 0, CurrentStrategyState());
    if (strategy == nullptr) {
      return;
    }
    current_speaking_strategy_ = strategy;
    if (!speak_client_) {
      RCLCPP_INFO(get_logger(), "no client");
      return;
    }
    to_say = strategy->TakeSpeech(SteadySeconds(*strategy_center_->Clock()), &text);
  }
  if (to_say) {
    CallSpeakService(text);
  }
}

}  // namespace robot
