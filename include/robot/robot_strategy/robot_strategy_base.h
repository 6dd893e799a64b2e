#ifndef ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_BASE_H
#define ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_BASE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

namespace robot
{

constexpr int kErrorFormatSpeakContent = 101500009;

// Query types of the strategy center.
constexpr int kQueryIdleSpeech = 0;
constexpr int kQueryLight = 1;
constexpr int kQueryEvent = 2;

// The robot monitor's state that match conditions read; the node fills one per query.
struct StrategyState
{
  int32_t fsm_status = 1;  // FSM_IDLE until the first "fsm_status"
  int32_t fsm_sub_status = 0;
  bool charging = false;
  bool low_battery = false;
  bool emergency_stop = false;
  bool collision_bar = false;
  bool clean_water_low = false;
  bool dirty_water_full = false;
  bool dust_box_full = false;
  bool location_lost = false;
  bool hardware_detect_failed = false;
  bool lift_light_off = false;
  int32_t turn_direction = 0;  // -1 left, 0 straight, +1 right
};

// Decides whether a strategy applies to a query (type, value) in the given state.
using MatchFunc = bool (*)(const StrategyState & state, int type, int value);

// Fills the placeholders "[%0]", "[%1]", ... of `text` with the arguments in turn (first occurrence
// only). False when a placeholder is missing; the text then holds the replacements made so far.
bool ReplaceContentPlaceholders(const std::vector<std::string> & args, std::string & text);

// One named, configurable reaction of the robot: a text to speak, lamp settings and a screen alarm,
// with a priority (smaller is more important, compared unsigned) and a match condition.
class RobotStrategyBase
{
public:
  using LightRequest = velkaron_protocol::srv::BottomInteractSrv::Request;

  // Declares the strategy's 17 parameters ("<name>_priority", ...) on the node and reads them.
  RobotStrategyBase(rclcpp::Node & node, const std::string & strategy_name, MatchFunc match);

  RobotStrategyBase(const RobotStrategyBase & other);
  RobotStrategyBase & operator=(const RobotStrategyBase & other);

  // Same strategy: same name.
  bool IsSame(const RobotStrategyBase & other) const;

  // Writes the top lamp group and one of left turn, right turn or bottom lamp into the request.
  void FillLightRequest(const std::shared_ptr<LightRequest> & request) const;

  // Fill the placeholders of the configured texts; an empty list changes nothing.
  bool SpeakContentFormat(const std::vector<std::string> & args);
  bool DisplayContentFormat(const std::vector<std::string> & args);

  // Starts a speech at `now_sec`: false (nothing to say, nothing stamped) when no speech text is
  // configured; otherwise stamps the speech time and hands out the text to say.
  bool TakeSpeech(int64_t now_sec, std::string * text);

  // Inside its speak interval at `now_sec`: skipped by event queries.
  bool InSpeakInterval(int64_t now_sec) const;

  uint32_t priority = 2147483647u;
  std::string name;
  MatchFunc match_func = nullptr;
  // Steady-clock seconds of the last speech attempt; -1 before the first. Written under the
  // node's speech lock, read by the strategy center without it.
  std::atomic<int64_t> last_speak_time{-1};
  std::string speak_content;
  std::string format_speak_content;
  int32_t speak_interval = -1;
  int32_t top_led_rgb = 100;
  int32_t top_led_mode = 1;
  int32_t top_led_interval = 2000;
  int32_t bottom_led_rgb = 100;
  int32_t bottom_led_mode = 1;
  int32_t bottom_led_interval = 2000;
  int32_t turn_left_rgb = 100;
  int32_t turn_left_mode = -1;
  int32_t turn_left_interval = 2000;
  int32_t turn_right_rgb = 100;
  int32_t turn_right_mode = -1;
  int32_t turn_right_interval = 2000;
  std::string screen_alarm_content;
  int32_t screen_alarm_duration = 10;
  std::string format_display_content;
};

}  // namespace robot

#endif  // ROBOT_ROBOT_STRATEGY_ROBOT_STRATEGY_BASE_H
