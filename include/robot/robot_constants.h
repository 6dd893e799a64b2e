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

// Text and list defaults of settings of the node "robot"; its table (RobotParam::Settings) holds
// every setting with its default.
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
