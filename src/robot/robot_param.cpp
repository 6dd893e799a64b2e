#include "robot/robot_param.h"

#include <cstdint>
#include <string>

#include "common_util/outside_values.h"
#include "robot/robot_constants.h"

namespace robot
{

namespace
{

using Rows = common_util::SettingRows<RobotParam>;

// Seconds of idling before the robot sleeps: none or more.
constexpr UsableRange kIdleSecondsRange{0, INT32_MAX};
// Overload times the main brush's ring keeps (one slot each, allocated at the start): enough to
// look back at least one, far fewer than any overload window takes.
constexpr UsableRange kOverloadRingSizeRange{2, 10000};

// A row whose name is the member's; an integer one is declared with its range, so that every
// setter is held to it, and the start is refused out of it with a line naming the parameter.
#define SETTING(type, member, ...) Rows::type(#member, &RobotParam::member, __VA_ARGS__)
#define RANGED(type, name, member, ...) \
  Rows::type(name, &RobotParam::member, __VA_ARGS__).Described()

}  // namespace

// Every setting of the node "robot", in the order the record declares them at the start, then
// those declared by the handler that first needs them and those of a family: a reaction
// strategy's ("<strategy>_priority") and a motor's thresholds ("<motor>_<threshold>", named
// after motor_names and motor_thres_names). Whole seconds a timer or the clock's nanoseconds
// take are held to kTimerSecondsRange; an integer without a range to the 32 bits its member
// keeps.
const common_util::SettingTable<RobotParam> & RobotParam::Settings()
{
  static const common_util::SettingTable<RobotParam> table{kErrorParameterOutOfRange, {
    // Milliseconds between turns of the light loop, read again on every turn.
    RANGED(Int32, "robot_light_check_period", robot_light_check_period, 1000,
      kTimerMillisecondsRange).Live(),
    RANGED(Int32, "robot_sleep_cd", robot_sleep_cd, 300, kIdleSecondsRange),
    RANGED(Int32, "flash_smooth_time", flash_smooth_time, 5),
    RANGED(Int32, "robot_procter_inplace_pub_interval", robot_procter_inplace_pub_interval, 1),
    RANGED(Int32, "low_power_threshold", low_power_threshold, 10, kPercentRange),
    RANGED(Int32, "clean_water_threshold", clean_water_threshold, 10, kPercentRange),
    RANGED(Int32, "dustbin_threshold", dustbin_threshold, 90, kPercentRange),
    RANGED(Int32, "disinfectant_water_threshold", disinfectant_water_threshold, 10,
      kPercentRange),
    RANGED(Int32, "dirty_water_threshold", dirty_water_threshold, 90, kPercentRange),
    SETTING(Text, launch_dir, param_default::launch_dir),
    SETTING(Flag, station_task_switch, true),
    RANGED(Int32, "screen_id", screen_id, 0),
    RANGED(Int32, "screen_element.status_id", screen_element_status_id, 4),
    RANGED(Int32, "screen_element.battery_id", screen_element_battery_id, 8),
    RANGED(Int32, "screen_element.has_4G_signal", screen_element_has_4G_signal, 19),
    RANGED(Int32, "screen_element.no_4G_signal", screen_element_no_4G_signal, 20),
    RANGED(Int32, "screen_element.circle_progress", screen_element_circle_progress, 1),
    RANGED(Int32, "screen_element.circle_progress_value", screen_element_circle_progress_value,
      11),
    RANGED(Int32, "screen_element.dirty_tank_status", screen_element_dirty_tank_status, 13),
    RANGED(Int32, "screen_element.alarm_text", screen_element_alarm_text, 15),
    RANGED(Int32, "screen_element.task_name", screen_element_task_name, 21),
    RANGED(Int32, "screen_element.task_progress", screen_element_task_progress, 22),
    RANGED(Int32, "screen_element.task_progress_value", screen_element_task_progress_value, 23),
    RANGED(Int32, "screen_element.unready_view", screen_element_unready_view, 25),
    RANGED(Int32, "screen_element.charge_icon", screen_element_charge_icon, 26),
    RANGED(Int32, "screen_element.is_ap_mode", screen_element_is_ap_mode, 27),
    RANGED(Int32, "screen_element.not_ap_mode", screen_element_not_ap_mode, 28),
    SETTING(IntList, status_element_list, param_default::status_element_list),
    SETTING(IntList, task_element_list, param_default::task_element_list),
    SETTING(IntList, alarm_element_list, param_default::alarm_element_list),
    Rows::Text("screen_port.device", &RobotParam::screen_port_device,
      param_default::screen_port_device),
    RANGED(Int32, "screen_port.baud", screen_port_baud, 9600),
    RANGED(Int32, "screen_port.data_bits", screen_port_data_bits, 8),
    RANGED(Int32, "screen_port.stop_bits", screen_port_stop_bits, 1),
    // Read again at every network check.
    SETTING(Text, ping_ip, param_default::ping_ip).Live(),
    RANGED(Int32, "handle_robot_info_interval", handle_robot_info_interval, 1),
    RANGED(Int32, "motor_data_interval", motor_data_interval, 1),
    RANGED(Int64, "motor_data_pub_interval", motor_data_pub_interval, 1, kTimerSecondsRange),
    SETTING(TextList, motor_names, param_default::motor_names),
    SETTING(TextList, motor_thres_names, param_default::motor_thres_names),
    RANGED(Int32, "main_brush_motor_overload_time_thres", main_brush_motor_overload_time_thres,
      30),
    RANGED(Int32, "main_brush_motor_overload_cnt_thres_", main_brush_motor_overload_cnt_thres_,
      3),
    RANGED(Int32, "main_brush_motor_start_pass_cnt_thres", main_brush_motor_start_pass_cnt_thres,
      5),
    RANGED(Int32, "main_brush_motor_overload_vector_size", main_brush_motor_overload_vector_size,
      3, kOverloadRingSizeRange),
    RANGED(Int32, "main_brush_motor_overload_interval", main_brush_motor_overload_interval, 2),
    RANGED(Int32, "forward_pwm_", forward_pwm_, 0),
    RANGED(Int32, "reverse_pwm_", reverse_pwm_, 100),
    // Whole seconds motor data stays fresh enough to check: none would skip every sample.
    RANGED(Int32, "motor_data_time_out", motor_data_time_out, 1, kPeriodSecondsRange),
    SETTING(Flag, motors_check_switch, true),
    SETTING(Flag, procter_place_check_switch, true),
    RANGED(Int64, "procter_limit_pub_interval", procter_limit_pub_interval, 1,
      kTimerSecondsRange),
    RANGED(Int64, "fan_pressure_pub_interval", fan_pressure_pub_interval, 1, kTimerSecondsRange),
    RANGED(Int64, "robot_idle_limit_check_duration", robot_idle_limit_check_duration, 3,
      kTimerSecondsRange),
    // Read once, by the handler that first needs it; a reaction distance or wait out of its
    // range is taken as its default, with a line.
    SETTING(Int64, flash_open_threshold, 35).OnUse(),
    SETTING(Int64, flash_close_threshold, 45).OnUse(),
    SETTING(Real, around_obs_distance, 1.0, kReactionDistanceRange).OnUse().DefaultOutOfRange(),
    SETTING(Real, people_speak_distance, 2.0, kReactionDistanceRange).OnUse()
    .DefaultOutOfRange(),
    SETTING(Int64, people_find_speak_interval, 3).OnUse(),
    SETTING(Real, robot_bump_unlock_time, 1.0, kWaitSecondsRange).OnUse().DefaultOutOfRange(),
    // Read, never declared, by the initialisation: a number as text.
    Rows::Text("/lost_location_score_key", &RobotParam::lost_location_score_key,
      param_default::lost_location_score_key).OnUse(),
    // A reaction strategy's, named after it; its integers are kept as their low 32 bits.
    Rows::Int64("_priority", &RobotParam::strategy_priority, 2147483647).Suffix(),
    Rows::Text("_speak_content", &RobotParam::strategy_speak_content, param_default::speak_content)
    .Suffix(),
    Rows::Int64("_top_led_mode", &RobotParam::strategy_top_led_mode, 1).Suffix(),
    Rows::Int64("_bottom_led_mode", &RobotParam::strategy_bottom_led_mode, 1).Suffix(),
    Rows::Int64("_turn_left_mode", &RobotParam::strategy_turn_left_mode, -1).Suffix(),
    Rows::Int64("_turn_right_mode", &RobotParam::strategy_turn_right_mode, -1).Suffix(),
    Rows::Int64("_top_led_rgb", &RobotParam::strategy_top_led_rgb, 100).Suffix(),
    Rows::Int64("_bottom_led_rgb", &RobotParam::strategy_bottom_led_rgb, 100).Suffix(),
    Rows::Int64("_turn_left_rgb", &RobotParam::strategy_turn_left_rgb, 100).Suffix(),
    Rows::Int64("_turn_right_rgb", &RobotParam::strategy_turn_right_rgb, 100).Suffix(),
    Rows::Int64("_top_led_interval", &RobotParam::strategy_top_led_interval, 2000).Suffix(),
    Rows::Int64("_bottom_led_interval", &RobotParam::strategy_bottom_led_interval, 2000)
    .Suffix(),
    Rows::Int64("_turn_left_interval", &RobotParam::strategy_turn_left_interval, 2000).Suffix(),
    Rows::Int64("_turn_right_interval", &RobotParam::strategy_turn_right_interval, 2000)
    .Suffix(),
    Rows::Text("_screen_alarm_content", &RobotParam::strategy_screen_alarm_content,
      param_default::screen_alarm_content).Suffix(),
    Rows::Int64("_screen_alarm_duration", &RobotParam::strategy_screen_alarm_duration, 10)
    .Suffix(),
    Rows::Int64("_speak_interval", &RobotParam::strategy_speak_interval, -1).Suffix(),
    // A motor's threshold, read when the motors are registered.
    RANGED(Int32, "<motor>_<threshold>", motor_threshold, 0).OnUse(),
  }};
  return table;
}

#undef SETTING
#undef RANGED

RobotParam::RobotParam(const std::shared_ptr<rclcpp::Node> & node)
{
  const std::string refusal = Settings().Load(*node, *this);
  if (!refusal.empty()) {
    throw rclcpp::exceptions::InvalidParameterValueException(refusal);
  }
  // The node runs the callback itself, so it outlives every call.
  rclcpp::Node * const running = node.get();
  settings_check_ = node->add_on_set_parameters_callback(
    [running](const std::vector<rclcpp::Parameter> & parameters) {
      return Settings().CheckSetWhileRunning(*running, parameters);
    });
}

}  // namespace robot
