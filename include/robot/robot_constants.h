#ifndef ROBOT_ROBOT_CONSTANTS_H
#define ROBOT_ROBOT_CONSTANTS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace robot
{

// How long a call of the node waits for its server to appear, in milliseconds.
inline constexpr int64_t kServerWaitMs = 1000;
// The task center's state (on its status topic) while a task runs.
inline constexpr int32_t kFsmWorking = 2;

// Topics of the node "robot".
inline const std::string TopicRobotInfoLevelZero = "robot_info_level_zero";
inline const std::string TopicProcterInplaceData = "procter_inplace_data";
inline const std::string TopicMotorDatas = "motor_datas";
inline const std::string TopicProcterLimitInfo = "procter_limit_info";
inline const std::string TopicFanPressure = "fan_pressure";
inline const std::string TopicPlannerSpeed = "planner_speed";
inline const std::string TopicBrightnessPerception = "/brightness_perception";

// Service through which the robot base delivers its state snapshot.
inline const std::string ServiceRobotInfoUpdate = "robot_info_update";

// Parameter names of the node "robot".
namespace param
{
inline const std::string robot_light_check_period = "robot_light_check_period";
inline const std::string robot_sleep_cd = "robot_sleep_cd";
inline const std::string flash_smooth_time = "flash_smooth_time";
inline const std::string robot_procter_inplace_pub_interval = "robot_procter_inplace_pub_interval";
inline const std::string low_power_threshold = "low_power_threshold";
inline const std::string clean_water_threshold = "clean_water_threshold";
inline const std::string dustbin_threshold = "dustbin_threshold";
inline const std::string disinfectant_water_threshold = "disinfectant_water_threshold";
inline const std::string dirty_water_threshold = "dirty_water_threshold";
inline const std::string launch_dir = "launch_dir";
inline const std::string station_task_switch = "station_task_switch";
inline const std::string screen_id = "screen_id";
inline const std::string screen_element_status_id = "screen_element.status_id";
inline const std::string screen_element_battery_id = "screen_element.battery_id";
inline const std::string screen_element_has_4G_signal = "screen_element.has_4G_signal";
inline const std::string screen_element_no_4G_signal = "screen_element.no_4G_signal";
inline const std::string screen_element_circle_progress = "screen_element.circle_progress";
inline const std::string screen_element_circle_progress_value = "screen_element.circle_progress_value";
inline const std::string screen_element_dirty_tank_status = "screen_element.dirty_tank_status";
inline const std::string screen_element_alarm_text = "screen_element.alarm_text";
inline const std::string screen_element_task_name = "screen_element.task_name";
inline const std::string screen_element_task_progress = "screen_element.task_progress";
inline const std::string screen_element_task_progress_value = "screen_element.task_progress_value";
inline const std::string screen_element_unready_view = "screen_element.unready_view";
inline const std::string screen_element_charge_icon = "screen_element.charge_icon";
inline const std::string screen_element_is_ap_mode = "screen_element.is_ap_mode";
inline const std::string screen_element_not_ap_mode = "screen_element.not_ap_mode";
inline const std::string status_element_list = "status_element_list";
inline const std::string task_element_list = "task_element_list";
inline const std::string alarm_element_list = "alarm_element_list";
inline const std::string screen_port_device = "screen_port.device";
inline const std::string screen_port_baud = "screen_port.baud";
inline const std::string screen_port_data_bits = "screen_port.data_bits";
inline const std::string screen_port_stop_bits = "screen_port.stop_bits";
inline const std::string ping_ip = "ping_ip";
inline const std::string handle_robot_info_interval = "handle_robot_info_interval";
inline const std::string motor_data_interval = "motor_data_interval";
inline const std::string motor_data_pub_interval = "motor_data_pub_interval";
inline const std::string motor_names = "motor_names";
inline const std::string motor_thres_names = "motor_thres_names";
inline const std::string main_brush_motor_overload_time_thres = "main_brush_motor_overload_time_thres";
inline const std::string main_brush_motor_overload_cnt_thres_ = "main_brush_motor_overload_cnt_thres_";
inline const std::string main_brush_motor_start_pass_cnt_thres = "main_brush_motor_start_pass_cnt_thres";
inline const std::string main_brush_motor_overload_vector_size = "main_brush_motor_overload_vector_size";
inline const std::string main_brush_motor_overload_interval = "main_brush_motor_overload_interval";
inline const std::string forward_pwm_ = "forward_pwm_";
inline const std::string reverse_pwm_ = "reverse_pwm_";
inline const std::string motor_data_time_out = "motor_data_time_out";
inline const std::string motors_check_switch = "motors_check_switch";
inline const std::string procter_place_check_switch = "procter_place_check_switch";
inline const std::string procter_limit_pub_interval = "procter_limit_pub_interval";
inline const std::string fan_pressure_pub_interval = "fan_pressure_pub_interval";
inline const std::string robot_idle_limit_check_duration = "robot_idle_limit_check_duration";

// Every name above, in the order the parameter record declares them.
inline const std::vector<std::string> Names = {
    "robot_light_check_period",
    "robot_sleep_cd",
    "flash_smooth_time",
    "robot_procter_inplace_pub_interval",
    "low_power_threshold",
    "clean_water_threshold",
    "dustbin_threshold",
    "disinfectant_water_threshold",
    "dirty_water_threshold",
    "launch_dir",
    "station_task_switch",
    "screen_id",
    "screen_element.status_id",
    "screen_element.battery_id",
    "screen_element.has_4G_signal",
    "screen_element.no_4G_signal",
    "screen_element.circle_progress",
    "screen_element.circle_progress_value",
    "screen_element.dirty_tank_status",
    "screen_element.alarm_text",
    "screen_element.task_name",
    "screen_element.task_progress",
    "screen_element.task_progress_value",
    "screen_element.unready_view",
    "screen_element.charge_icon",
    "screen_element.is_ap_mode",
    "screen_element.not_ap_mode",
    "status_element_list",
    "task_element_list",
    "alarm_element_list",
    "screen_port.device",
    "screen_port.baud",
    "screen_port.data_bits",
    "screen_port.stop_bits",
    "ping_ip",
    "handle_robot_info_interval",
    "motor_data_interval",
    "motor_data_pub_interval",
    "motor_names",
    "motor_thres_names",
    "main_brush_motor_overload_time_thres",
    "main_brush_motor_overload_cnt_thres_",
    "main_brush_motor_start_pass_cnt_thres",
    "main_brush_motor_overload_vector_size",
    "main_brush_motor_overload_interval",
    "forward_pwm_",
    "reverse_pwm_",
    "motor_data_time_out",
    "motors_check_switch",
    "procter_place_check_switch",
    "procter_limit_pub_interval",
    "fan_pressure_pub_interval",
    "robot_idle_limit_check_duration"};

// Read once, on first use, by the handler that needs it.
inline const std::string flash_open_threshold = "flash_open_threshold";
inline const std::string flash_close_threshold = "flash_close_threshold";
inline const std::string around_obs_distance = "around_obs_distance";
inline const std::string people_speak_distance = "people_speak_distance";
inline const std::string people_find_speak_interval = "people_find_speak_interval";
inline const std::string robot_bump_unlock_time = "robot_bump_unlock_time";

// Read, never declared, by the initialisation.
inline const std::string lost_location_score_key = "/lost_location_score_key";

// Appended to a reaction strategy's name.
inline const std::string speak_content_suffix = "_speak_content";
inline const std::string screen_alarm_content_suffix = "_screen_alarm_content";
}  // namespace param

// Text and list defaults of the parameters above; numeric defaults live with the record.
namespace param_default
{
inline const std::string launch_dir = "disinfectant_info.txt";
inline const std::vector<int64_t> status_element_list = {};
inline const std::vector<int64_t> task_element_list = {};
inline const std::vector<int64_t> alarm_element_list = {};
inline const std::string screen_port_device = "";
inline const std::string ping_ip = "www.debian.org";
inline const std::vector<std::string> motor_names = {
  "main_brush_motor", "main_brush_motor2", "edge_left_motor",
  "edge_right_motor", "roller_motor", "suction_fan_motor"};
inline const std::vector<std::string> motor_thres_names = {
  "cur_min", "cur_overload", "cur_max", "rpm_min", "rpm_max"};
inline const std::string lost_location_score_key = "0.0";
inline const std::string speak_content = "";
inline const std::string screen_alarm_content = "";
}  // namespace param_default

// One entry of the status screen: a text and the 16-bit colour sent with it.
struct ScreenText
{
  std::string text;
  uint16_t colour;
};

inline constexpr uint16_t ScreenColourNormal = 57351;   // 0xE007
inline constexpr uint16_t ScreenColourAlarm = 248;      // 0x00F8
inline constexpr uint16_t ScreenColourAttention = 8443; // 0x20FB

// By FSM status (task_center::EnumFsmStatus).
inline const std::unordered_map<int, ScreenText> ScreenStatusTexts = {
  {0, {"…", 0}},
  {1, {"机器空闲中…", ScreenColourNormal}},
  {2, {"", ScreenColourNormal}},
  {3, {"", ScreenColourNormal}},
  {4, {"机器维修中…", ScreenColourAlarm}},
  {5, {"机器急停中…", ScreenColourAttention}},
  {6, {"机器暂停中…", ScreenColourAttention}},
  {7, {"", ScreenColourNormal}},
  {8, {"", ScreenColourNormal}},
  {9, {"", ScreenColourNormal}},
};

// By FSM sub status (task_center::EnumFsmSubStatus); sub statuses without an entry show no text.
inline const std::unordered_map<int, ScreenText> ScreenTaskTexts = {
  {0, {"…", ScreenColourNormal}},
  {1, {"正在远程遥控…", ScreenColourNormal}},
  {2, {"正在建图…", ScreenColourNormal}},
  {3, {"正在执行临时任务…", ScreenColourNormal}},
  {4, {"正在执行定时任务…", ScreenColourNormal}},
  {5, {"正在执行定时任务…", ScreenColourNormal}},
  {6, {"清洁机构准备中…", ScreenColourNormal}},
  {7, {"正在前往目标点…", ScreenColourNormal}},
  {200, {"充电准备中…", ScreenColourNormal}},
  {201, {"机器充电中…", ScreenColourNormal}},
  {300, {"机器返航中…", ScreenColourNormal}},
  {301, {"机器补给中…", ScreenColourNormal}},
  {302, {"机器自清洁中…", ScreenColourNormal}},
  {400, {"正在前往乘梯点…", ScreenColourNormal}},
  {401, {"正在预约乘梯…", ScreenColourNormal}},
  {402, {"正在等待电梯…", ScreenColourNormal}},
  {403, {"正在进梯…", ScreenColourNormal}},
  {404, {"正在返回侯梯点…", ScreenColourNormal}},
  {405, {"正在前往乘梯点…", ScreenColourNormal}},
  {406, {"等待到达目标楼层…", ScreenColourNormal}},
  {407, {"正在出梯…", ScreenColourNormal}},
  {408, {"正在等待下次预约…", ScreenColourNormal}},
  {409, {"梯控任务执行中…", ScreenColourNormal}},
  {500, {"正在前往泊车点…", ScreenColourNormal}},
  {501, {"泊车点停靠中…", ScreenColourNormal}},
};

// By "the dirty tank is fine".
inline const std::unordered_map<bool, ScreenText> ScreenDirtyTankTexts = {
  {true, {"正常", ScreenColourNormal}},
  {false, {"已满", ScreenColourAlarm}},
};

}  // namespace robot

#endif  // ROBOT_ROBOT_CONSTANTS_H
