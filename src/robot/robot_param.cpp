#include "robot/robot_param.h"

#include <cstdint>

#include "common_util/ranged_parameter.h"
#include "robot/robot_constants.h"

namespace robot
{

namespace
{

// Seconds of idling before the robot sleeps: none or more.
constexpr UsableRange kIdleSecondsRange{0, INT32_MAX};
// Overload times the main brush's ring keeps (one slot each, allocated at the start): enough to
// look back at least one, far fewer than any overload window takes.
constexpr UsableRange kOverloadRingSizeRange{2, 10000};

}  // namespace

RobotParam::RobotParam(const std::shared_ptr<rclcpp::Node> & node)
{
  auto int32_param = [&node](const std::string & name, int64_t fallback,
      UsableRange usable = kInt32Range) {
      return static_cast<int32_t>(
        DeclareIntInRange(*node, kErrorParameterOutOfRange, name, fallback, usable));
    };
  // Whole seconds a timer or the clock's nanoseconds take.
  auto seconds_param = [&node](const std::string & name, int64_t fallback) {
    return DeclareIntInRange(*node, kErrorParameterOutOfRange, name, fallback, kTimerSecondsRange);
  };
  auto bool_param = [&node](const std::string & name, bool fallback) {
    return node->declare_parameter<bool>(name, fallback);
  };
  auto text_param = [&node](const std::string & name, const std::string & fallback) {
    return node->declare_parameter<std::string>(name, fallback);
  };

  // Milliseconds between turns of the light loop, read again on every turn.
  robot_light_check_period =
    int32_param(param::robot_light_check_period, 1000, kTimerMillisecondsRange);
  robot_sleep_cd = int32_param(param::robot_sleep_cd, 300, kIdleSecondsRange);
  flash_smooth_time = int32_param(param::flash_smooth_time, 5);
  robot_procter_inplace_pub_interval = int32_param(param::robot_procter_inplace_pub_interval, 1);
  low_power_threshold = int32_param(param::low_power_threshold, 10, kPercentRange);
  clean_water_threshold = int32_param(param::clean_water_threshold, 10, kPercentRange);
  dustbin_threshold = int32_param(param::dustbin_threshold, 90, kPercentRange);
  disinfectant_water_threshold =
    int32_param(param::disinfectant_water_threshold, 10, kPercentRange);
  dirty_water_threshold = int32_param(param::dirty_water_threshold, 90, kPercentRange);
  launch_dir = text_param(param::launch_dir, param_default::launch_dir);
  station_task_switch = bool_param(param::station_task_switch, true);
  screen_id = int32_param(param::screen_id, 0);
  screen_element_status_id = int32_param(param::screen_element_status_id, 4);
  screen_element_battery_id = int32_param(param::screen_element_battery_id, 8);
  screen_element_has_4G_signal = int32_param(param::screen_element_has_4G_signal, 19);
  screen_element_no_4G_signal = int32_param(param::screen_element_no_4G_signal, 20);
  screen_element_circle_progress = int32_param(param::screen_element_circle_progress, 1);
  screen_element_circle_progress_value =
    int32_param(param::screen_element_circle_progress_value, 11);
  screen_element_dirty_tank_status = int32_param(param::screen_element_dirty_tank_status, 13);
  screen_element_alarm_text = int32_param(param::screen_element_alarm_text, 15);
  screen_element_task_name = int32_param(param::screen_element_task_name, 21);
  screen_element_task_progress = int32_param(param::screen_element_task_progress, 22);
  screen_element_task_progress_value = int32_param(param::screen_element_task_progress_value, 23);
  screen_element_unready_view = int32_param(param::screen_element_unready_view, 25);
  screen_element_charge_icon = int32_param(param::screen_element_charge_icon, 26);
  screen_element_is_ap_mode = int32_param(param::screen_element_is_ap_mode, 27);
  screen_element_not_ap_mode = int32_param(param::screen_element_not_ap_mode, 28);
  status_element_list = node->declare_parameter<std::vector<int64_t>>(
    param::status_element_list, param_default::status_element_list);
  task_element_list = node->declare_parameter<std::vector<int64_t>>(
    param::task_element_list, param_default::task_element_list);
  alarm_element_list = node->declare_parameter<std::vector<int64_t>>(
    param::alarm_element_list, param_default::alarm_element_list);
  screen_port_device = text_param(param::screen_port_device, param_default::screen_port_device);
  screen_port_baud = int32_param(param::screen_port_baud, 9600);
  screen_port_data_bits = int32_param(param::screen_port_data_bits, 8);
  screen_port_stop_bits = int32_param(param::screen_port_stop_bits, 1);
  ping_ip = text_param(param::ping_ip, param_default::ping_ip);
  handle_robot_info_interval = int32_param(param::handle_robot_info_interval, 1);
  motor_data_interval = int32_param(param::motor_data_interval, 1);
  motor_data_pub_interval = seconds_param(param::motor_data_pub_interval, 1);
  motor_names = node->declare_parameter<std::vector<std::string>>(
    param::motor_names, param_default::motor_names);
  motor_thres_names = node->declare_parameter<std::vector<std::string>>(
    param::motor_thres_names, param_default::motor_thres_names);
  main_brush_motor_overload_time_thres =
    int32_param(param::main_brush_motor_overload_time_thres, 30);
  main_brush_motor_overload_cnt_thres_ = int32_param(param::main_brush_motor_overload_cnt_thres_, 3);
  main_brush_motor_start_pass_cnt_thres =
    int32_param(param::main_brush_motor_start_pass_cnt_thres, 5);
  main_brush_motor_overload_vector_size = int32_param(
    param::main_brush_motor_overload_vector_size, 3, kOverloadRingSizeRange);
  main_brush_motor_overload_interval = int32_param(param::main_brush_motor_overload_interval, 2);
  forward_pwm_ = int32_param(param::forward_pwm_, 0);
  reverse_pwm_ = int32_param(param::reverse_pwm_, 100);
  // Whole seconds motor data stays fresh enough to check: none would skip every sample.
  motor_data_time_out = int32_param(param::motor_data_time_out, 1, kPeriodSecondsRange);
  motors_check_switch = bool_param(param::motors_check_switch, true);
  procter_place_check_switch = bool_param(param::procter_place_check_switch, true);
  procter_limit_pub_interval = seconds_param(param::procter_limit_pub_interval, 1);
  fan_pressure_pub_interval = seconds_param(param::fan_pressure_pub_interval, 1);
  robot_idle_limit_check_duration = seconds_param(param::robot_idle_limit_check_duration, 3);
}

}  // namespace robot
