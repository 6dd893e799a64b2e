#ifndef ROBOT_ROBOT_PARAM_H
#define ROBOT_ROBOT_PARAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/setting_table.h"

namespace robot
{

// A setting out of the range its parameter is declared with, refused at start.
constexpr int kErrorParameterOutOfRange = 101500029;

// Configuration of the robot monitor node: declares its settings (Settings()) with their defaults
// and keeps the values read at start; nothing writes them afterwards. From then on a peer's set
// is held to the table: one of a setting read only at the start, or out of its row, is refused.
class RobotParam
{
public:
  // Declares every setting the start reads on the node; a wrong-typed override raises the
  // parameter error, an integer out of its range (or of the 32-bit member) the value error,
  // naming the parameter.
  explicit RobotParam(const std::shared_ptr<rclcpp::Node> & node);

  // The table of the node "robot": the only list of its settings.
  static const common_util::SettingTable<RobotParam> & Settings();

  int32_t robot_light_check_period = 0;
  int32_t robot_sleep_cd = 0;
  int32_t flash_smooth_time = 0;
  int32_t robot_procter_inplace_pub_interval = 0;
  int32_t low_power_threshold = 0;
  int32_t clean_water_threshold = 0;
  int32_t dustbin_threshold = 0;
  int32_t disinfectant_water_threshold = 0;
  int32_t dirty_water_threshold = 0;
  std::string launch_dir;
  bool station_task_switch = false;
  int32_t screen_id = 0;
  int32_t screen_element_status_id = 0;
  int32_t screen_element_battery_id = 0;
  int32_t screen_element_has_4G_signal = 0;
  int32_t screen_element_no_4G_signal = 0;
  int32_t screen_element_circle_progress = 0;
  int32_t screen_element_circle_progress_value = 0;
  int32_t screen_element_dirty_tank_status = 0;
  int32_t screen_element_alarm_text = 0;
  int32_t screen_element_task_name = 0;
  int32_t screen_element_task_progress = 0;
  int32_t screen_element_task_progress_value = 0;
  int32_t screen_element_unready_view = 0;
  int32_t screen_element_charge_icon = 0;
  int32_t screen_element_is_ap_mode = 0;
  int32_t screen_element_not_ap_mode = 0;
  std::vector<int64_t> status_element_list;
  std::vector<int64_t> task_element_list;
  std::vector<int64_t> alarm_element_list;
  std::string screen_port_device;
  int32_t screen_port_baud = 0;
  int32_t screen_port_data_bits = 0;
  int32_t screen_port_stop_bits = 0;
  std::string ping_ip;
  int32_t handle_robot_info_interval = 0;
  int32_t motor_data_interval = 0;
  int64_t motor_data_pub_interval = 0;
  std::vector<std::string> motor_names;
  std::vector<std::string> motor_thres_names;
  int32_t main_brush_motor_overload_time_thres = 0;
  int32_t main_brush_motor_overload_cnt_thres_ = 0;
  int32_t main_brush_motor_start_pass_cnt_thres = 0;
  int32_t main_brush_motor_overload_vector_size = 0;
  int32_t main_brush_motor_overload_interval = 0;
  int32_t forward_pwm_ = 0;
  int32_t reverse_pwm_ = 0;
  bool motors_check_switch = false;
  int32_t motor_data_time_out = 0;
  bool procter_place_check_switch = false;
  int64_t procter_limit_pub_interval = 0;
  int64_t fan_pressure_pub_interval = 0;
  int64_t robot_idle_limit_check_duration = 0;

  // The settings read where they are used, not by the start (the table names each by its
  // member): once by the handler that first needs it,
  int64_t flash_open_threshold = 0;
  int64_t flash_close_threshold = 0;
  double around_obs_distance = 0.0;
  double people_speak_distance = 0.0;
  int64_t people_find_speak_interval = 0;
  double robot_bump_unlock_time = 0.0;
  std::string lost_location_score_key;
  // a reaction strategy's, named after it,
  int64_t strategy_priority = 0;
  std::string strategy_speak_content;
  int64_t strategy_top_led_mode = 0;
  int64_t strategy_bottom_led_mode = 0;
  int64_t strategy_turn_left_mode = 0;
  int64_t strategy_turn_right_mode = 0;
  int64_t strategy_top_led_rgb = 0;
  int64_t strategy_bottom_led_rgb = 0;
  int64_t strategy_turn_left_rgb = 0;
  int64_t strategy_turn_right_rgb = 0;
  int64_t strategy_top_led_interval = 0;
  int64_t strategy_bottom_led_interval = 0;
  int64_t strategy_turn_left_interval = 0;
  int64_t strategy_turn_right_interval = 0;
  std::string strategy_screen_alarm_content;
  int64_t strategy_screen_alarm_duration = 0;
  int64_t strategy_speak_interval = 0;
  // and a motor's threshold.
  int32_t motor_threshold = 0;

private:
  rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr settings_check_;
};

}  // namespace robot

#endif  // ROBOT_ROBOT_PARAM_H
