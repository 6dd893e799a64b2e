// Robot events: the table of (source, event id) → handler, the dispatch and the handlers.
#include <utility>

#include "robot/robot.h"

namespace robot
{

// Routes events, each identified by source and id, to member handlers through a two-level table.
// RegisterEventHandlers must finish before events arrive, because RobotEventCallback searches the
// table without a lock. The callback runs the handler under event_mutex_ and speaks whatever
// speech is pending only after releasing it. Handlers mostly record state in atomics or under
// station_mutex_ and light_mutex_ for other code to pick up, and RaiseEvent sends the robot's own
// events down the same path.
void Robot::RegisterEventHandlers()
{
  // Starting empty keeps entries of an earlier registration from surviving a second one.
  event_handlers_.clear();
  const std::pair<int32_t, std::vector<int32_t>> speak_only[] = {
    {kEventSourceTaskCenter, {10000, 10001, 10006, 10007, 10008, 10009, 10010, 10011, 10025,
        10026, 10027, 10028, 10029, 10030, 10031, 10033, 10034, 10036, 10037, 10038, 10040,
        10043, 10044, 10049, 50000, 50001, 50002, 50003, 50004, 50005, 50006, 50007, 50008,
        50009, 50010, 50011}},
    {kEventSourceRobotMonitor, {10012, 10013, 10014, 10016, 10017, 10018, 10019, 10020, 10021,
        10022, 10023, 10032, 10052}},
    {kEventSourceExceptionCenter, {60000}},
    {4, {50012}},
    {5, {70000}},
    {6, {70001, 70003}},
  };
  for (const auto & [source, ids] : speak_only) {
    for (int32_t id : ids) {
      event_handlers_[source][id] = &Robot::HandleEventSpeakCommon;
    }
  }
  struct Own
  {
    int32_t source;
    int32_t id;
    EventHandler handler;
  };
  const Own own[] = {
    {kEventSourceTaskCenter, 10002, &Robot::HandleTaskInPause},
    {kEventSourceTaskCenter, 10003, &Robot::ResetTaskInPause},
    {kEventSourceTaskCenter, 10004, &Robot::HandleStopObstacle},
    {kEventSourceTaskCenter, 10005, &Robot::ResetStopObstacle},
    {kEventSourceTaskCenter, 10041, &Robot::HandleLiftCloseLight},
    {kEventSourceTaskCenter, 10042, &Robot::HandleLiftOpenLight},
    {kEventSourceTaskCenter, 10045, &Robot::HandleStationTaskError},
    {kEventSourceTaskCenter, 10046, &Robot::HandleDocking},
    {kEventSourceTaskCenter, 10047, &Robot::HandleOutDocking},
    {kEventSourceTaskCenter, 10050, &Robot::StationTaskCanceled},
    {kEventSourceTaskCenter, 10053, &Robot::ResetStationFlag},
    {kEventSourceTaskCenter, 10054, &Robot::WakeUpSingle},
    {kEventSourceTaskCenter, 10055, &Robot::ResetStationFlag},
    {1, 20000, &Robot::HandleHardwareDetectFail},
    {1, 20001, &Robot::HandleHardwareDetectSuccess},
    {kEventSourceExceptionCenter, 60001, &Robot::HandleEventScreenAlarm},
    {7, 70004, &Robot::FlashOpen},
    {7, 70005, &Robot::FlashClose},
  };
  // Written after the speak-only ids, so a pair listed in both places would end up with the
  // handler given here.
  for (const Own & entry : own) {
    event_handlers_[entry.source][entry.id] = entry.handler;
  }
}

// An id is valid only for the source it is registered under; an unknown pair is logged and dropped
// before any state changes.
void Robot::RobotEventCallback(RobotEvent event)
{
  const auto source = event_handlers_.find(event.source);
  if (source == event_handlers_.end()) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Wrong message source", kErrorWrongEventSource);
    return;
  }
  const auto entry = source->second.find(event.event_id);
  if (entry == source->second.end()) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Source %d not allow trigger event %d",
      kErrorEventNotAllowed, event.source, event.event_id);
    return;
  }
  std::optional<PendingSpeech> speech;
  {
    // Handlers run one at a time. A handler must not raise an event itself: that would lock this
    // mutex again on the same thread.
    std::lock_guard<std::mutex> lock(event_mutex_);
    // Handlers receive only the parameters and read the id through CurrentEventId(), so it has to
    // be set before the call and means something only until the reset below.
    current_event_id_.store(event.event_id);
    if (!(this->*(entry->second))(event.params)) {
      RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Handle event %d, from source %d failed",
        kErrorHandleEvent, event.event_id, event.source);
    }
    current_event_id_.store(0);
    // Swapping with the empty local also empties the member, so the next event cannot repeat this
    // speech.
    speech.swap(pending_speech_);
  }
  // The speech call may wait up to 11 s for the speech service; no event lock is held meanwhile.
  if (speech) {
    SpeakEvent(*speech);
  }
}

// Runs the handler on the calling thread, including any wait for the speech service. Callers must
// not hold event_mutex_ or a lock that handlers take, such as station_mutex_.
void Robot::RaiseEvent(int32_t event_id)
{
  RobotEvent event;
  {
    std::lock_guard<std::mutex> lock(event_template_mutex_);
    event_template_.event_id = event_id;
    // Copied under the lock, since another thread may write its own id into the shared template
    // straight afterwards.
    event = event_template_;
  }
  RobotEventCallback(std::move(event));
}

bool Robot::HandleEventSpeakCommon(const std::vector<std::string> & params)
{
  RCLCPP_INFO(get_logger(), "HandleEventSpeakCommon call, event_id : %d", CurrentEventId());
  EventTrigSpeak(params);
  return true;
}

bool Robot::HandleTaskInPause(const std::vector<std::string> & params)
{
  RCLCPP_INFO(get_logger(), "HandleTaskInPause call");
  task_paused_.store(true);
  EventTrigSpeak(params);
  return true;
}

bool Robot::ResetTaskInPause(const std::vector<std::string> &)
{
  task_paused_.store(false);
  return true;
}

bool Robot::HandleStopObstacle(const std::vector<std::string> & params)
{
  // Only the first event of a stop is spoken; repeats return here until ResetStopObstacle clears
  // the flag.
  if (stop_obstacle_.exchange(true)) {
    return true;
  }
  RCLCPP_INFO(get_logger(), "HandleStopObstacle call");
  EventTrigSpeak(params);
  return true;
}

bool Robot::ResetStopObstacle(const std::vector<std::string> &)
{
  stop_obstacle_.store(false);
  return true;
}

bool Robot::HandleHardwareDetectFail(const std::vector<std::string> & params)
{
  RCLCPP_INFO(get_logger(), "HandleHardwareDetectFail call");
  hardware_detect_failed_.store(true);
  EventTrigSpeak(params);
  return true;
}

bool Robot::HandleHardwareDetectSuccess(const std::vector<std::string> & params)
{
  // A later successful detection ends the failure (the lamps stop showing it).
  hardware_detect_failed_.store(false);
  return HandleEventSpeakCommon(params);
}

bool Robot::HandleLiftCloseLight(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "Handle lift task close light event");
  lift_light_off_.store(true);
  return true;
}

bool Robot::HandleLiftOpenLight(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "Handle lift task open light event");
  lift_light_off_.store(false);
  return true;
}

// The caller must hold station_mutex_. Raising the generation makes TriggerStationTask ignore the
// result of a call still in progress, which could otherwise set a flag just cleared. The 120 s
// spacing is not reset.
void Robot::ClearStationRequestsUnlock()
{
  station_.supply_triggered = false;
  station_.power_out_triggered = false;
  ++station_generation_;
}

// The error blocks supply and power-out requests. Once docking is set as well,
// DockTriggerStationTask can ask for the recovery.
bool Robot::HandleStationTaskError(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "HandleStationTaskError");
  std::lock_guard<std::mutex> lock(station_mutex_);
  ClearStationRequestsUnlock();
  station_.station_task_error = true;
  return true;
}

// The generation stays as it is, so a request in progress can still record its result.
bool Robot::HandleDocking(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "HandleDocking");
  std::lock_guard<std::mutex> lock(station_mutex_);
  station_.docking = true;
  return true;
}

// Leaves the triggered flags to HandleRobotData, which clears them when the need ends, but a call
// still in progress no longer counts.
bool Robot::HandleOutDocking(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "HandleOutDocking");
  std::lock_guard<std::mutex> lock(station_mutex_);
  station_.station_task_error = false;
  station_.docking = false;
  ++station_generation_;
  return true;
}

// The docking flag is kept: a cancelled task does not mean that the robot has left the dock.
bool Robot::StationTaskCanceled(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "StationTaskCanceled");
  std::lock_guard<std::mutex> lock(station_mutex_);
  ClearStationRequestsUnlock();
  station_.station_task_error = false;
  return true;
}

// Serves both 10053 and 10055.
bool Robot::ResetStationFlag(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "ResetStationFlag");
  std::lock_guard<std::mutex> lock(station_mutex_);
  ClearStationRequestsUnlock();
  station_.station_task_error = false;
  return true;
}

bool Robot::WakeUpSingle(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "Receive wakeup single");
  std::lock_guard<std::mutex> lock(station_mutex_);
  station_.wake_up = true;
  return true;
}

// The held flag, the light state and the generation change together under light_mutex_, so code
// taking that lock never sees a half-made switch.
bool Robot::FlashOpen(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "Receive flash open");
  std::lock_guard<std::mutex> lock(light_mutex_);
  flash_event_held_ = true;
  fill_light_on_ = true;
  ++light_generation_;
  return true;
}

bool Robot::FlashClose(const std::vector<std::string> &)
{
  RCLCPP_INFO(get_logger(), "Receive flash close");
  std::lock_guard<std::mutex> lock(light_mutex_);
  flash_event_held_ = false;
  fill_light_on_ = false;
  ++light_generation_;
  return true;
}

bool Robot::HandleEventScreenAlarm(const std::vector<std::string> & params)
{
  RCLCPP_INFO(get_logger(), "HandleEventScreenAlarm call, event_id : %d", CurrentEventId());
  // Having no connected screen or no strategies is not a failure; returning false would make the
  // callback log an error.
  if (!screen_ || !screen_->IsConnected() || !strategy_center_) {
    return true;
  }
  ScreenAlarm alarm;
  {
    // The strategies' formatted texts are kept under the speech lock.
    std::lock_guard<std::mutex> lock(speech_mutex_);
    RobotStrategyBase * strategy = strategy_center_->GetMatchRobotStrategy(
      kQueryEvent, CurrentEventId(), CurrentStrategyState());
    // Formatting comes first because it prepares format_display_content, which is copied below.
    if (strategy == nullptr || !strategy->DisplayContentFormat(params)) {
      return true;
    }
    alarm.strategy_name = strategy->name;
    alarm.priority = strategy->priority;
    alarm.content = strategy->format_display_content;
    alarm.duration_sec = strategy->screen_alarm_duration;
  }
  // Shown from the local copy after speech_mutex_ is released, so a slow screen does not hold up
  // speech.
  screen_->ShowAlarm(alarm);
  return true;
}

// Returns a copy, so the flags agree with each other but may be out of date by the time the caller
// reads them.
StationFlags Robot::GetStationFlags()
{
  std::lock_guard<std::mutex> lock(station_mutex_);
  return station_;
}

}  // namespace robot
