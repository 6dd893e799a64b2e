#include "robot/robot_strategy/robot_strategy_center.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>

#include "robot/robot.h"
#include "robot/task_center.pb.h"

namespace robot
{

namespace
{

// Match conditions. Each reads only the state handed in.

bool Always(const StrategyState &, int, int) {return true;}
bool Never(const StrategyState &, int, int) {return false;}

template <int EventId>
bool Event(const StrategyState &, int type, int value)
{
  return type == kQueryEvent && value == EventId;
}

constexpr int kIdleBit = 1 << kQueryIdleSpeech;
constexpr int kLightBit = 1 << kQueryLight;

// Event `EventId`, or one of the query types in `TypeBits` while the flag is set.
template <int EventId, bool StrategyState::* Flag, int TypeBits>
bool EventOrFlag(const StrategyState & state, int type, int value)
{
  if (type == kQueryEvent) {
    return value == EventId;
  }
  return type >= 0 && type < kQueryEvent && ((TypeBits >> type) & 1) != 0 && state.*Flag;
}

bool WorkingLight(const StrategyState & state, int type, int)
{
  return type == kQueryLight && state.fsm_status != task_center::FSM_IDLE;
}

bool IdleLight(const StrategyState &, int type, int)
{
  return type == kQueryLight;
}

bool LocationLost(const StrategyState & state, int type, int value)
{
  const bool asked = (type == kQueryEvent && value == 10014) ||
    (type == kQueryLight && state.location_lost);
  const bool riding = state.fsm_status == task_center::FSM_LIFT &&
    state.fsm_sub_status == task_center::FSM_WAIT_ARRIVE_TARGET_FLOOR;
  return asked && state.fsm_status != task_center::FSM_STATION && !riding;
}

bool PauseSpeech(const StrategyState & state, int type, int value)
{
  if (type == kQueryEvent) {
    return value == 10002;
  }
  return type == kQueryIdleSpeech && state.fsm_status == task_center::FSM_PAUSE;
}

template <int Direction>
bool TurnLight(const StrategyState & state, int type, int)
{
  if (type != kQueryLight || state.turn_direction != Direction) {
    return false;
  }
  if (state.fsm_status != task_center::FSM_WORKING &&
    state.fsm_status != task_center::FSM_CHARGING)
  {
    return false;
  }
  switch (state.fsm_sub_status) {
    case task_center::FSM_SUB_STATUS_TEMP:
    case task_center::FSM_SUB_STATUS_CRON:
    case task_center::FSM_SUB_STATUS_CRUISE:
    case task_center::FSM_SUB_STATUS_PROCESSING:
    case task_center::FSM_SUB_STATUS_NAVIGATION:
    case task_center::FSM_SUB_STATUS_PRECHARGING:
      return true;
    default:
      return false;
  }
}

bool LiftLight(const StrategyState & state, int type, int)
{
  return type == kQueryLight && state.lift_light_off;
}

struct StrategyRow
{
  const char * name;
  MatchFunc match;
};

// Every reaction of the robot, in creation order.
const StrategyRow kStrategyRows[] = {
  {"in_no_status", Always},
  {"in_working_status", WorkingLight},
  {"in_idle_status", IdleLight},
  {"in_charging_status", EventOrFlag<10019, &StrategyState::charging, kLightBit>},
  {"in_self_check_failed", Event<20000>},
  {"in_around_obstacle", Event<10012>},
  {"in_slam_lost", Event<10013>},
  {"in_network_error", Never},
  {"in_location_lost", LocationLost},
  {"in_motor_error", Never},
  {"in_path_planning", Never},
  {"in_low_battery", EventOrFlag<10020, &StrategyState::low_battery, kIdleBit | kLightBit>},
  {"in_emergency_stop_pressed",
    EventOrFlag<10016, &StrategyState::emergency_stop, kIdleBit | kLightBit>},
  {"in_emergency_stop_released", Event<10017>},
  {"in_collision_bar_triggered",
    EventOrFlag<10018, &StrategyState::collision_bar, kIdleBit | kLightBit>},
  {"in_pause", PauseSpeech},
  {"in_sweep_task_start", Event<10000>},
  {"in_sweep_task_cancel", Event<10011>},
  {"in_sweep_task_complete", Event<10001>},
  {"in_sweep_task_abort", Event<10043>},
  {"in_transition_task_start", Event<10006>},
  {"sweep_task_map_not_match", Event<10007>},
  {"insufficient_clean_water",
    EventOrFlag<10021, &StrategyState::clean_water_low, kIdleBit | kLightBit>},
  {"full_dirty_water", EventOrFlag<10022, &StrategyState::dirty_water_full, kIdleBit | kLightBit>},
  {"in_robot_turn_left", TurnLight<-1>},
  {"in_robot_turn_right", TurnLight<1>},
  {"slam_work", Event<10008>},
  {"slam_complete", Event<10009>},
  {"robot_dir_error", Event<10010>},
  {"hardware_detect_fail", EventOrFlag<20000, &StrategyState::hardware_detect_failed, kLightBit>},
  {"robot_start_align", Event<10025>},
  {"robot_start_supply", Event<10026>},
  {"robot_end_supply", Event<10027>},
  {"hardware_detect_success", Event<20001>},
  {"robot_start_clean", Event<10028>},
  {"robot_start_return", Event<10029>},
  {"robot_end_clean", Event<10030>},
  {"full_dust_box", EventOrFlag<10023, &StrategyState::dust_box_full, kIdleBit>},
  {"robot_goto_wait_point", Event<10044>},
  {"robot_arrive_wait_point", Event<10031>},
  {"robot_go_wait_lift_obs", Event<10032>},
  {"robot_cannot_arrive_wait_point", Event<10033>},
  {"robot_entry_lift", Event<10034>},
  {"robot_entry_lift_fail", Event<10036>},
  {"robot_out_lift", Event<10038>},
  {"robot_turn_in_lift", Event<10040>},
  {"go_target_floor", Event<10037>},
  {"take_lift_light", LiftLight},
  {"exception_handle_triggered", Event<60000>},
  {"exception_display", Event<60001>},
  {"robot_go_wait_station_point", Event<10049>},
  {"take_a_big_turn", Event<70000>},
  {"find_people_when_clean", Event<10052>},
  {"take_lift_zone_find_people", Event<70001>},
  {"out_lift_find_people", Event<70003>},
  {"in_patrol_clean_task_start", Event<50000>},
  {"in_patrol_clean_task_complete", Event<50001>},
  {"in_arm_grasp_task_start", Event<50002>},
  {"in_arm_grasp_task_complete", Event<50003>},
  {"in_detect_waste_and_move_handle", Event<50004>},
  {"in_continue_patrol_clean", Event<50005>},
  {"in_move_to_base_waste", Event<50006>},
  {"in_move_to_arm_waste", Event<50007>},
  {"in_arm_exception_reset", Event<50008>},
  {"in_arm_planning_fail", Event<50009>},
  {"in_arm_recover_fail", Event<50010>},
  {"in_person_around_detect", Event<50011>},
  {"in_detect_undoable_waste", Event<50012>},
};

}  // namespace

int64_t SteadySeconds(const common_util::SteadyClock & clock)
{
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

RobotStrategyCenter::RobotStrategyCenter()
: RobotStrategyCenter(g_robot.Get())
{
}

RobotStrategyCenter::RobotStrategyCenter(
  const std::shared_ptr<rclcpp::Node> & node, std::shared_ptr<common_util::SteadyClock> clock)
: node_(node), clock_(clock ? std::move(clock) : common_util::SystemSteadyClock())
{
  InitStrategies();
}

void RobotStrategyCenter::InitStrategies()
{
  strategies_.clear();
  const std::shared_ptr<rclcpp::Node> node = node_.lock();
  if (!node) {
    throw std::runtime_error("the strategy center needs the robot monitor node");
  }
  strategies_.reserve(std::size(kStrategyRows));
  for (const StrategyRow & row : kStrategyRows) {
    strategies_.emplace_back(*node, row.name, row.match);
  }
  std::sort(strategies_.begin(), strategies_.end(),
    [](const RobotStrategyBase & a, const RobotStrategyBase & b) {
      return a.priority < b.priority;
    });
}

RobotStrategyBase * RobotStrategyCenter::GetMatchRobotStrategy(
  int type, int value, const StrategyState & state)
{
  const int64_t now = SteadySeconds(*clock_);
  for (RobotStrategyBase & strategy : strategies_) {
    if (type == kQueryEvent && strategy.InSpeakInterval(now)) {
      continue;
    }
    if (strategy.match_func != nullptr && strategy.match_func(state, type, value)) {
      return &strategy;
    }
  }
  RCLCPP_ERROR(rclcpp::get_logger("robot"),
    "ErrorCode: %d, Not Find Match Robot Strategy, type : %d, value : %d",
    kErrorNoMatchingStrategy, type, value);
  return nullptr;
}

RobotStrategyBase * RobotStrategyCenter::Find(const std::string & name)
{
  for (RobotStrategyBase & strategy : strategies_) {
    if (strategy.name == name) {
      return &strategy;
    }
  }
  return nullptr;
}

}  // namespace robot
