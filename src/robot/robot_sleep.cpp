// Sleep and wake-up of the robot (task center and sleep manager), the fill light and the lamps.
#include <algorithm>
#include <chrono>
#include <memory>

#include "common_util/util.h"
#include "robot/robot.h"
#include "robot/robot_constants.h"

namespace robot
{

namespace
{

using BottomInteractSrv = velkaron_protocol::srv::BottomInteractSrv;
using lifecycle_msgs::srv::ChangeState;
using lifecycle_msgs::srv::GetState;

constexpr int64_t kCallTimeoutMs = 10000;

constexpr uint8_t kSleepNodeInactive = 2;  // lifecycle PRIMARY_STATE_INACTIVE: asleep
constexpr uint8_t kSleepNodeActive = 3;  // lifecycle PRIMARY_STATE_ACTIVE: awake
constexpr uint8_t kTransitionActivate = 3;
constexpr uint8_t kTransitionDeactivate = 4;

constexpr int32_t kDoTaskModelSystem = 200;
constexpr int32_t kDoTaskSleep = 701;
constexpr int32_t kDoTaskWakeUp = 702;

constexpr int32_t kFsmIdle = 1;
constexpr int32_t kFsmStation = 7;
constexpr int32_t kFsmLift = 8;
constexpr int32_t kFsmDocking = 9;
constexpr int32_t kSubDockingPoint = 500;
constexpr int32_t kSubDockingStop = 501;
constexpr int32_t kSubRestInWaitPoint = 502;
constexpr int32_t kSubReturning = 300;

constexpr int32_t kFillLightCommand = BottomInteractSrv::Request::OPERATE_FILL_LIGHT;
constexpr int32_t kLightCommand = BottomInteractSrv::Request::OPERATE_LIGHT;

// The light loop never turns faster than this, whatever robot_light_check_period says.
constexpr std::chrono::milliseconds kMinLightPeriod{100};

bool IsIdle(int32_t fsm, int32_t sub_status)
{
  return fsm == kFsmIdle ||
         (fsm == kFsmDocking && (sub_status == kSubDockingStop || sub_status == kSubRestInWaitPoint));
}

// States in which the robot is moving about and wants its fill light when it is dark.
bool LightWantedByState(int32_t fsm, int32_t sub_status)
{
  switch (fsm) {
    case kFsmLift:
      return true;
    case kFsmDocking:
      return sub_status == kSubDockingPoint;
    case kFsmWorking:
      return sub_status == 1 || (sub_status >= 4 && sub_status <= 7);
    case kFsmStation:
      return sub_status == kSubReturning;
    default:
      return false;
  }
}

}  // namespace

bool Robot::GetSleepStatus(uint8_t & state)
{
  ServiceCallData<GetState> data;
  if (!common_util::detail::SyncCallServiceWithLogger<GetState>(
      get_logger(), sleep_get_state_client_, data, kCallTimeoutMs, kServerWaitMs))
  {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, get sleep status failed", kErrorSleepManagerCall);
    return false;
  }
  state = data.response->current_state.id;
  return true;
}

bool Robot::CallSleepManager(const uint8_t & transition)
{
  ServiceCallData<ChangeState> data;
  data.request->transition.id = transition;
  if (!common_util::detail::SyncCallServiceWithLogger<ChangeState>(
      get_logger(), sleep_change_state_client_, data, kCallTimeoutMs, kServerWaitMs))
  {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, call sleep failed", kErrorSleepManagerCall);
    return false;
  }
  if (!data.response->success) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, call sleep service ret failed, id : %d",
      kErrorSleepManagerRefused, transition);
    return false;
  }
  return true;
}

bool Robot::RobotStatusCheck()
{
  // Keeps two runs apart (the timer's and a direct call); nothing else takes it.
  std::lock_guard<std::mutex> check_lock(sleep_check_mutex_);
  if (!sleep_check_started_) {
    sleep_check_started_ = true;
    sleep_cool_down_sec_ = param_ ? param_->robot_sleep_cd : 300;
    idle_since_ = clock_->Now();
  }
  const int32_t fsm = fsm_status_.load();
  const int32_t sub_status = fsm_sub_status_.load();
  const auto now = clock_->Now();

  uint8_t sleep_state = 0;
  if (!GetSleepStatus(sleep_state)) {
    RCLCPP_WARN(get_logger(), "Get sleep node status failed");
    return false;
  }
  const int32_t status = GetRobotStatus();
  if (sleep_state == kSleepNodeActive) {
    if (status == kRobotAsleep) {
      SetRobotStatus(kRobotTasksAsleep);
    } else if (status == kRobotSleepNodeAsleep) {
      SetRobotStatus(kRobotAwake);
    }
  } else if (sleep_state == kSleepNodeInactive) {
    if (status == kRobotAwake) {
      SetRobotStatus(kRobotSleepNodeAsleep);
    } else if (status == kRobotTasksAsleep) {
      SetRobotStatus(kRobotAsleep);
    }
  } else {
    RCLCPP_WARN(get_logger(), "sleep node status unexpected : %d, stop change robot status",
      sleep_state);
    return false;
  }
  const bool idle = IsIdle(fsm, sub_status);

  bool wake_up = false;
  {
    std::lock_guard<std::mutex> lock(station_mutex_);
    wake_up = station_.wake_up;
    station_.wake_up = false;
  }
  if (wake_up) {
    RCLCPP_INFO(get_logger(), "wakeup_flag is true, try wakeup");
    idle_seen_ = false;
    WakeActions();
    return true;
  }
  if (!idle_seen_) {
    if (idle) {
      idle_seen_ = true;
      idle_since_ = now;
    } else {
      WakeActions();
    }
    return true;
  }
  idle_seen_ = idle;
  if (!idle) {
    WakeActions();
  } else if (GetRobotStatus() != kRobotAsleep &&
    std::chrono::duration_cast<std::chrono::seconds>(now - idle_since_).count() >
    sleep_cool_down_sec_)
  {
    SleepActions();
  }
  return true;
}

void Robot::WakeActions()
{
  switch (GetRobotStatus()) {
    case kRobotAsleep:
      if (!CallSleepManager(kTransitionActivate)) {
        return;
      }
      SetRobotStatus(kRobotTasksAsleep);
      [[fallthrough]];
    case kRobotTasksAsleep:
      if (CallDoTaskSrv(kDoTaskModelSystem, kDoTaskWakeUp)) {
        SetRobotStatus(kRobotAwake);
      }
      return;
    case kRobotSleepNodeAsleep:
      RCLCPP_WARN(get_logger(), "unexception status task wake other sleep");
      if (CallSleepManager(kTransitionActivate)) {
        SetRobotStatus(kRobotAwake);
      }
      return;
    default:
      return;
  }
}

void Robot::SleepActions()
{
  switch (GetRobotStatus()) {
    case kRobotAwake:
      RCLCPP_INFO(get_logger(), "Try sleep");
      if (!CallDoTaskSrv(kDoTaskModelSystem, kDoTaskSleep)) {
        return;
      }
      SetRobotStatus(kRobotTasksAsleep);
      [[fallthrough]];
    case kRobotTasksAsleep:
      if (CallSleepManager(kTransitionDeactivate)) {
        SetRobotStatus(kRobotAsleep);
      }
      return;
    case kRobotSleepNodeAsleep:
      RCLCPP_WARN(get_logger(), "unexception status task wake other sleep");
      if (CallDoTaskSrv(kDoTaskModelSystem, kDoTaskSleep)) {
        SetRobotStatus(kRobotAsleep);
      }
      return;
    default:
      return;
  }
}

bool Robot::FlashLightOperate(const bool & is_open)
{
  RCLCPP_INFO(get_logger(), "Flash light operate, is_open : %d", is_open ? 1 : 0);
  ServiceCallData<BottomInteractSrv> data;
  data.request->operate_type = kFillLightCommand;
  if (is_open) {
    data.request->fill_light.rgb = 1;
    data.request->fill_light.mode = 1;
  }
  if (!common_util::detail::SyncCallServiceWithLogger<BottomInteractSrv>(
      get_logger(), bottom_operate_client_, data, kCallTimeoutMs, kServerWaitMs))
  {
    RCLCPP_WARN(get_logger(), "operate fill light failed");
    return false;
  }
  return true;
}

bool Robot::FillLightOn()
{
  std::lock_guard<std::mutex> lock(light_mutex_);
  return fill_light_on_;
}

bool Robot::FillLightCheck()
{
  std::lock_guard<std::mutex> check_lock(fill_light_check_mutex_);
  const auto now = clock_->Now();
  const int64_t smooth = param_ ? param_->flash_smooth_time : 5;
  bool held = false;
  bool on = false;
  uint64_t generation = 0;
  int32_t brightness = 0;
  bool settled = false;
  {
    // The decision is taken under the two locks; the service call below runs without them, so
    // brightness messages and the light events never wait for the chassis controller.
    std::lock_guard<std::mutex> light_lock(light_mutex_);
    std::lock_guard<std::mutex> brightness_lock(brightness_mutex_);
    held = flash_event_held_;
    on = fill_light_on_;
    generation = light_generation_;
    brightness = brightness_state_;
    settled = !brightness_change_time_ ||
      std::chrono::duration_cast<std::chrono::seconds>(now - *brightness_change_time_).count() >=
      smooth;
  }
  const int32_t fsm = fsm_status_.load();
  const int32_t sub_status = fsm_sub_status_.load();
  const bool wanted = GetRobotStatus() == kRobotAwake && LightWantedByState(fsm, sub_status);

  std::optional<bool> switch_to;
  if (wanted) {
    if (held) {
      if (!on) {
        switch_to = true;
      }
    } else if (brightness > 0 && !on && settled) {
      switch_to = true;
    } else if (brightness < 0 && on && settled) {
      switch_to = false;
    }
  } else if (held && !(fsm == kFsmStation && sub_status != kSubReturning)) {
    if (!on) {
      switch_to = true;
    }
  } else if (on && (brightness >= 0 || settled)) {
    // Not wanted (at a station the event's request does not count): a light that is on goes off
    // at once unless it is dark, and then only after the brightness has settled.
    switch_to = false;
  }
  if (!switch_to || !FlashLightOperate(*switch_to)) {
    return true;
  }
  std::lock_guard<std::mutex> light_lock(light_mutex_);
  if (generation == light_generation_) {
    fill_light_on_ = *switch_to;
  }
  return true;
}

void Robot::PeriodicLightOnce()
{
  if (!strategy_center_) {
    return;
  }
  RobotStrategyBase * strategy =
    strategy_center_->GetMatchRobotStrategy(kQueryLight, 0, CurrentStrategyState());
  const RobotStrategyBase * last = last_light_strategy_.load();
  if (strategy == nullptr || (last != nullptr && strategy->IsSame(*last))) {
    return;
  }
  RCLCPP_INFO(get_logger(), "Robot strategy: %s", strategy->name.c_str());
  ServiceCallData<BottomInteractSrv> data;
  strategy->FillLightRequest(data.request);
  data.request->operate_type = kLightCommand;
  if (common_util::detail::SyncCallServiceWithLogger<BottomInteractSrv>(
      get_logger(), bottom_operate_client_, data, kCallTimeoutMs, kServerWaitMs) &&
    data.response->result == BottomInteractSrv::Response::RESULT_OK)
  {
    last_light_strategy_.store(strategy);
  }
}

void Robot::PeriodicLight()
{
  while (true) {
    int64_t period_ms = param_ ? param_->robot_light_check_period : 1000;
    try {
      period_ms = RobotParam::Settings().Live(*this, &RobotParam::robot_light_check_period)
        .as_int();
    } catch (const std::exception &) {
    }
    if (WaitForStop(std::max(kMinLightPeriod, std::chrono::milliseconds(period_ms)))) {
      return;
    }
    PeriodicLightOnce();
  }
}

bool Robot::WaitForStop(std::chrono::milliseconds period)
{
  std::unique_lock<std::mutex> lock(idle_stop_mutex_);
  return idle_stop_cv_.wait_for(lock, period, [this] {return idle_stop_;});
}

}  // namespace robot
