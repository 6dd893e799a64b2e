#include "robot/robot_strategy/robot_strategy_base.h"

#include <utility>

#include "robot/robot_param.h"

namespace robot
{

namespace
{

rclcpp::Logger StrategyLogger()
{
  return rclcpp::get_logger("robot");
}

// Integer parameters are 64-bit; a strategy keeps the low 32 bits.
int32_t Low32(int64_t value)
{
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

bool ReplaceContentPlaceholders(const std::vector<std::string> & args, std::string & text)
{
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string placeholder = "[%" + std::to_string(i) + "]";
    const size_t at = text.find(placeholder);
    if (at == std::string::npos) {
      return false;
    }
    text.replace(at, placeholder.size(), args[i]);
  }
  return true;
}

RobotStrategyBase::RobotStrategyBase(
  rclcpp::Node & node, const std::string & strategy_name, MatchFunc match)
: name(strategy_name), match_func(match)
{
  // Its settings are a family of the node's table, named after it ("<name>_priority").
  const auto & table = RobotParam::Settings();
  auto int_param = [&node, &table, this](int64_t RobotParam::* setting) {
      return Low32(table.Declare(node, setting, name).as_int());
    };
  auto text_param = [&node, &table, this](std::string RobotParam::* setting) {
      return table.Declare(node, setting, name).as_string();
    };
  priority = static_cast<uint32_t>(int_param(&RobotParam::strategy_priority));
  speak_content = text_param(&RobotParam::strategy_speak_content);
  top_led_mode = int_param(&RobotParam::strategy_top_led_mode);
  bottom_led_mode = int_param(&RobotParam::strategy_bottom_led_mode);
  turn_left_mode = int_param(&RobotParam::strategy_turn_left_mode);
  turn_right_mode = int_param(&RobotParam::strategy_turn_right_mode);
  top_led_rgb = int_param(&RobotParam::strategy_top_led_rgb);
  bottom_led_rgb = int_param(&RobotParam::strategy_bottom_led_rgb);
  turn_left_rgb = int_param(&RobotParam::strategy_turn_left_rgb);
  turn_right_rgb = int_param(&RobotParam::strategy_turn_right_rgb);
  top_led_interval = int_param(&RobotParam::strategy_top_led_interval);
  bottom_led_interval = int_param(&RobotParam::strategy_bottom_led_interval);
  turn_left_interval = int_param(&RobotParam::strategy_turn_left_interval);
  turn_right_interval = int_param(&RobotParam::strategy_turn_right_interval);
  screen_alarm_content = text_param(&RobotParam::strategy_screen_alarm_content);
  screen_alarm_duration = int_param(&RobotParam::strategy_screen_alarm_duration);
  speak_interval = int_param(&RobotParam::strategy_speak_interval);
  format_speak_content = speak_content;
  format_display_content = screen_alarm_content;
}

RobotStrategyBase::RobotStrategyBase(const RobotStrategyBase & other)
{
  *this = other;
}

RobotStrategyBase & RobotStrategyBase::operator=(const RobotStrategyBase & other)
{
  if (this == &other) {
    return *this;
  }
  priority = other.priority;
  name = other.name;
  match_func = other.match_func;
  last_speak_time.store(other.last_speak_time.load());
  speak_content = other.speak_content;
  format_speak_content = other.format_speak_content;
  speak_interval = other.speak_interval;
  top_led_rgb = other.top_led_rgb;
  top_led_mode = other.top_led_mode;
  top_led_interval = other.top_led_interval;
  bottom_led_rgb = other.bottom_led_rgb;
  bottom_led_mode = other.bottom_led_mode;
  bottom_led_interval = other.bottom_led_interval;
  turn_left_rgb = other.turn_left_rgb;
  turn_left_mode = other.turn_left_mode;
  turn_left_interval = other.turn_left_interval;
  turn_right_rgb = other.turn_right_rgb;
  turn_right_mode = other.turn_right_mode;
  turn_right_interval = other.turn_right_interval;
  screen_alarm_content = other.screen_alarm_content;
  screen_alarm_duration = other.screen_alarm_duration;
  format_display_content = other.format_display_content;
  return *this;
}

bool RobotStrategyBase::IsSame(const RobotStrategyBase & other) const
{
  return name == other.name;
}

void RobotStrategyBase::FillLightRequest(const std::shared_ptr<LightRequest> & request) const
{
  auto fill = [](velkaron_protocol::msg::LedCommand & group, int32_t rgb, int32_t mode,
      int32_t interval) {
      group.rgb = rgb;
      group.mode = mode;
      group.interval = interval;
    };
  fill(request->top_led, top_led_rgb, top_led_mode, top_led_interval);
  if (turn_left_mode >= 0) {
    fill(request->turn_left, turn_left_rgb, turn_left_mode, turn_left_interval);
  } else if (turn_right_mode >= 0) {
    fill(request->turn_right, turn_right_rgb, turn_right_mode, turn_right_interval);
  } else {
    fill(request->bottom_led, bottom_led_rgb, bottom_led_mode, bottom_led_interval);
  }
}

bool RobotStrategyBase::SpeakContentFormat(const std::vector<std::string> & args)
{
  if (args.empty()) {
    return true;
  }
  std::string text = speak_content;
  if (!ReplaceContentPlaceholders(args, text)) {
    RCLCPP_ERROR(StrategyLogger(), "ErrorCode: %d, Format speak content failed",
      kErrorFormatSpeakContent);
    return false;
  }
  RCLCPP_INFO(StrategyLogger(), "Format speak content result : %s", text.c_str());
  format_speak_content = std::move(text);
  return true;
}

bool RobotStrategyBase::DisplayContentFormat(const std::vector<std::string> & args)
{
  if (args.empty()) {
    return true;
  }
  std::string text = screen_alarm_content;
  if (!ReplaceContentPlaceholders(args, text)) {
    return false;
  }
  RCLCPP_INFO(StrategyLogger(), "Format display content result : %s", text.c_str());
  format_display_content = std::move(text);
  return true;
}

bool RobotStrategyBase::TakeSpeech(int64_t now_sec, std::string * text)
{
  if (speak_content.empty()) {
    return false;
  }
  last_speak_time.store(now_sec);
  *text = format_speak_content;
  return true;
}

bool RobotStrategyBase::InSpeakInterval(int64_t now_sec) const
{
  const int64_t last = last_speak_time.load();
  return speak_interval > 0 && last >= 0 && now_sec - last < speak_interval;
}

}  // namespace robot
