// The robot monitor's parameter record: every default, overrides, and values read once.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>

#include "robot/robot_constants.h"
#include "robot/robot_param.h"
#include "support/ros/ros_test.h"

namespace
{

using velkaron_test::MakeNodeWithParameters;
using Value = std::variant<int64_t, bool, std::string, std::vector<int64_t>,
    std::vector<std::string>>;

struct Default
{
  const char * name;
  Value value;
  // The record's member for the parameter.
  Value (* member)(const robot::RobotParam &);
};

Value ToValue(bool v) {return Value(v);}
Value ToValue(int32_t v) {return Value(static_cast<int64_t>(v));}
Value ToValue(int64_t v) {return Value(v);}
Value ToValue(const std::string & v) {return Value(v);}
Value ToValue(const std::vector<int64_t> & v) {return Value(v);}
Value ToValue(const std::vector<std::string> & v) {return Value(v);}

#define MEMBER(field) [](const robot::RobotParam & p) {return ToValue(p.field);}

const Default kDefaults[] = {
  {"robot_light_check_period", int64_t{1000}, MEMBER(robot_light_check_period)},
  {"robot_sleep_cd", int64_t{300}, MEMBER(robot_sleep_cd)},
  {"flash_smooth_time", int64_t{5}, MEMBER(flash_smooth_time)},
  {"robot_procter_inplace_pub_interval", int64_t{1}, MEMBER(robot_procter_inplace_pub_interval)},
  {"low_power_threshold", int64_t{10}, MEMBER(low_power_threshold)},
  {"clean_water_threshold", int64_t{10}, MEMBER(clean_water_threshold)},
  {"dustbin_threshold", int64_t{90}, MEMBER(dustbin_threshold)},
  {"disinfectant_water_threshold", int64_t{10}, MEMBER(disinfectant_water_threshold)},
  {"dirty_water_threshold", int64_t{90}, MEMBER(dirty_water_threshold)},
  {"launch_dir", std::string("disinfectant_info.txt"), MEMBER(launch_dir)},
  {"station_task_switch", true, MEMBER(station_task_switch)},
  {"screen_id", int64_t{0}, MEMBER(screen_id)},
  {"screen_element.status_id", int64_t{4}, MEMBER(screen_element_status_id)},
  {"screen_element.battery_id", int64_t{8}, MEMBER(screen_element_battery_id)},
  {"screen_element.has_4G_signal", int64_t{19}, MEMBER(screen_element_has_4G_signal)},
  {"screen_element.no_4G_signal", int64_t{20}, MEMBER(screen_element_no_4G_signal)},
  {"screen_element.circle_progress", int64_t{1}, MEMBER(screen_element_circle_progress)},
  {"screen_element.circle_progress_value", int64_t{11},
    MEMBER(screen_element_circle_progress_value)},
  {"screen_element.dirty_tank_status", int64_t{13}, MEMBER(screen_element_dirty_tank_status)},
  {"screen_element.alarm_text", int64_t{15}, MEMBER(screen_element_alarm_text)},
  {"screen_element.task_name", int64_t{21}, MEMBER(screen_element_task_name)},
  {"screen_element.task_progress", int64_t{22}, MEMBER(screen_element_task_progress)},
  {"screen_element.task_progress_value", int64_t{23}, MEMBER(screen_element_task_progress_value)},
  {"screen_element.unready_view", int64_t{25}, MEMBER(screen_element_unready_view)},
  {"screen_element.charge_icon", int64_t{26}, MEMBER(screen_element_charge_icon)},
  {"screen_element.is_ap_mode", int64_t{27}, MEMBER(screen_element_is_ap_mode)},
  {"screen_element.not_ap_mode", int64_t{28}, MEMBER(screen_element_not_ap_mode)},
  {"status_element_list", std::vector<int64_t>{}, MEMBER(status_element_list)},
  {"task_element_list", std::vector<int64_t>{}, MEMBER(task_element_list)},
  {"alarm_element_list", std::vector<int64_t>{}, MEMBER(alarm_element_list)},
  {"screen_port.device", std::string(), MEMBER(screen_port_device)},
  {"screen_port.baud", int64_t{9600}, MEMBER(screen_port_baud)},
  {"screen_port.data_bits", int64_t{8}, MEMBER(screen_port_data_bits)},
  {"screen_port.stop_bits", int64_t{1}, MEMBER(screen_port_stop_bits)},
  {"ping_ip", robot::param_default::ping_ip, MEMBER(ping_ip)},
  {"handle_robot_info_interval", int64_t{1}, MEMBER(handle_robot_info_interval)},
  {"motor_data_interval", int64_t{1}, MEMBER(motor_data_interval)},
  {"motor_data_pub_interval", int64_t{1}, MEMBER(motor_data_pub_interval)},
  {"motor_names", std::vector<std::string>{"main_brush_motor", "main_brush_motor2",
      "edge_left_motor", "edge_right_motor", "roller_motor", "suction_fan_motor"},
    MEMBER(motor_names)},
  {"motor_thres_names", std::vector<std::string>{"cur_min", "cur_overload", "cur_max",
      "rpm_min", "rpm_max"}, MEMBER(motor_thres_names)},
  {"main_brush_motor_overload_time_thres", int64_t{30},
    MEMBER(main_brush_motor_overload_time_thres)},
  {"main_brush_motor_overload_cnt_thres_", int64_t{3},
    MEMBER(main_brush_motor_overload_cnt_thres_)},
  {"main_brush_motor_start_pass_cnt_thres", int64_t{5},
    MEMBER(main_brush_motor_start_pass_cnt_thres)},
  {"main_brush_motor_overload_vector_size", int64_t{3},
    MEMBER(main_brush_motor_overload_vector_size)},
  {"main_brush_motor_overload_interval", int64_t{2}, MEMBER(main_brush_motor_overload_interval)},
  {"forward_pwm_", int64_t{0}, MEMBER(forward_pwm_)},
  {"reverse_pwm_", int64_t{100}, MEMBER(reverse_pwm_)},
  {"motor_data_time_out", int64_t{1}, MEMBER(motor_data_time_out)},
  {"motors_check_switch", true, MEMBER(motors_check_switch)},
  {"procter_place_check_switch", true, MEMBER(procter_place_check_switch)},
  {"procter_limit_pub_interval", int64_t{1}, MEMBER(procter_limit_pub_interval)},
  {"fan_pressure_pub_interval", int64_t{1}, MEMBER(fan_pressure_pub_interval)},
  {"robot_idle_limit_check_duration", int64_t{3}, MEMBER(robot_idle_limit_check_duration)},
};

// The names of the settings the start declares, in the table's order.
std::vector<std::string> StartNames()
{
  std::vector<std::string> names;
  for (const auto & row : robot::RobotParam::Settings().Rows()) {
    if (!row.suffix && !row.on_use) {
      names.push_back(row.name);
    }
  }
  return names;
}

Value NodeValue(const rclcpp::Parameter & p)
{
  switch (p.get_type()) {
    case rclcpp::ParameterType::PARAMETER_INTEGER:
      return p.as_int();
    case rclcpp::ParameterType::PARAMETER_BOOL:
      return p.as_bool();
    case rclcpp::ParameterType::PARAMETER_STRING:
      return p.as_string();
    case rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY:
      return p.as_integer_array();
    case rclcpp::ParameterType::PARAMETER_STRING_ARRAY:
      return p.as_string_array();
    default:
      ADD_FAILURE() << "unexpected type of " << p.get_name();
      return int64_t{-1};
  }
}

TEST(RobotParam, EveryParameterIsDeclaredInOrderWithItsDefault)
{
  auto node = MakeNodeWithParameters("robot");
  const robot::RobotParam params(node);
  ASSERT_EQ(53u, std::size(kDefaults));
  const std::vector<std::string> names = StartNames();
  ASSERT_EQ(std::size(kDefaults), names.size());
  for (size_t i = 0; i < std::size(kDefaults); ++i) {
    const Default & d = kDefaults[i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.name, names[i]);
    ASSERT_TRUE(node->has_parameter(d.name));
    EXPECT_EQ(d.value, NodeValue(node->get_parameter(d.name)));
    EXPECT_EQ(d.value, d.member(params));
  }
}

// The table is the node's one list of settings: each name once, 53 of them declared by the
// start.
TEST(RobotParam, TheTableNamesEverySettingOnce)
{
  const auto & rows = robot::RobotParam::Settings().Rows();
  std::set<std::string> names;
  for (const auto & row : rows) {
    names.insert(row.name);
  }
  EXPECT_EQ(rows.size(), names.size());
  const std::vector<std::string> start = StartNames();
  EXPECT_EQ(53u, start.size());
  EXPECT_EQ(start.size(), std::set<std::string>(start.begin(), start.end()).size());
}

struct OverrideCase
{
  const char * name;
  rclcpp::ParameterValue given;
  Value expected;  // in the record
  Value (* member)(const robot::RobotParam &);
};

TEST(RobotParam, OverridesReachTheRecord)
{
  const OverrideCase cases[] = {
    {"robot_sleep_cd", rclcpp::ParameterValue(int64_t{120}), int64_t{120}, MEMBER(robot_sleep_cd)},
    {"low_power_threshold", rclcpp::ParameterValue(int64_t{100}), int64_t{100},
      MEMBER(low_power_threshold)},
    {"motor_data_pub_interval", rclcpp::ParameterValue(int64_t{0x100000005}),
      int64_t{0x100000005}, MEMBER(motor_data_pub_interval)},
    {"station_task_switch", rclcpp::ParameterValue(false), false, MEMBER(station_task_switch)},
    {"screen_port.device", rclcpp::ParameterValue(std::string("/dev/ttyS1")),
      std::string("/dev/ttyS1"), MEMBER(screen_port_device)},
    {"motor_names", rclcpp::ParameterValue(std::vector<std::string>{"a", "b"}),
      std::vector<std::string>{"a", "b"}, MEMBER(motor_names)},
    {"alarm_element_list", rclcpp::ParameterValue(std::vector<int64_t>{3, 4}),
      std::vector<int64_t>{3, 4}, MEMBER(alarm_element_list)},
  };
  for (const OverrideCase & c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNodeWithParameters("robot", {rclcpp::Parameter(c.name, c.given)});
    const robot::RobotParam params(node);
    EXPECT_EQ(c.expected, c.member(params));
  }
}

TEST(RobotParam, ValuesAreReadOnceAtStart)
{
  auto node = MakeNodeWithParameters("robot", {rclcpp::Parameter("robot_sleep_cd", int64_t{120})});
  const robot::RobotParam params(node);
  node->set_parameter(rclcpp::Parameter("robot_sleep_cd", int64_t{30}));
  EXPECT_EQ(120, params.robot_sleep_cd);
}

TEST(RobotParam, AnOverrideOfTheWrongTypeIsRefusedByTheParameterLayer)
{
  auto node =
    MakeNodeWithParameters("robot", {rclcpp::Parameter("robot_sleep_cd", std::string("long"))});
  EXPECT_THROW(robot::RobotParam params(node), rclcpp::exceptions::InvalidParameterTypeException);
}

// A battery or tank level threshold is a percentage: one outside 0 to 100 (or one the 32-bit
// member would silently turn into another, 2^32 + 10 kept as 10) refuses the start naming the
// parameter, as the task center's and the exception center's settings do, instead of a robot
// that never asks to charge (-10) or asks for ever (1000).
TEST(RobotParam, LevelThresholdOrIdleTimeOutOfItsRangeRefusesTheStart)
{
  const std::vector<rclcpp::Parameter> unusable{
    rclcpp::Parameter("low_power_threshold", int64_t{-10}),
    rclcpp::Parameter("low_power_threshold", int64_t{1000}),
    rclcpp::Parameter("low_power_threshold", int64_t{0x10000000A}),
    rclcpp::Parameter("dirty_water_threshold", int64_t{-1}),
    rclcpp::Parameter("clean_water_threshold", int64_t{101}),
    // The idle time before the robot sleeps: a negative one sends an idle robot to sleep at once.
    rclcpp::Parameter("robot_sleep_cd", int64_t{-1}),
    // Any 32-bit member: a value it cannot hold is refused, not cut to its low 32 bits.
    rclcpp::Parameter("screen_id", int64_t{0x100000005})};
  for (const rclcpp::Parameter & parameter : unusable) {
    SCOPED_TRACE(parameter.get_name() + " = " + parameter.value_to_string());
    auto node = MakeNodeWithParameters("robot", {parameter});
    EXPECT_THROW(
      robot::RobotParam params(node), rclcpp::exceptions::InvalidParameterValueException);
  }
}

// The main brush's overload window keeps one time per slot of its ring, allocated at the start
// for the configured size, and finds the earlier reading as (position + size - look-back) % size
// in 32 bits: a size of 2^31 - 1 passes the 32-bit range, then asks for 16 GiB at the start and
// overflows that sum once the ring turns. A size no ring of overload times needs refuses the
// start naming the parameter, as the level thresholds do.
TEST(RobotParam, OverloadRingSizeBeyondAnyWindowRefusesTheStart)
{
  const rclcpp::Parameter parameter("main_brush_motor_overload_vector_size", int64_t{INT32_MAX});
  auto node = MakeNodeWithParameters("robot", {parameter});
  EXPECT_THROW(
    robot::RobotParam params(node), rclcpp::exceptions::InvalidParameterValueException);
}

// The motor check skips motor data older than motor_data_time_out whole seconds; every received
// sample is older than none, so a time-out of none or less skips every sample and no blocked or
// overloaded motor is ever reported. The robot light's check period is read again on every turn,
// and one of some 25 days stops the light following the brightness. Each refuses the start
// naming the parameter, as the level thresholds do.
TEST(RobotParam, MotorDataTimeOutOfNoneOrLightPeriodBeyondAnyDayRefusesTheStart)
{
  const std::vector<rclcpp::Parameter> unusable{
    rclcpp::Parameter("motor_data_time_out", int64_t{0}),
    rclcpp::Parameter("motor_data_time_out", int64_t{-1}),
    rclcpp::Parameter("robot_light_check_period", int64_t{INT32_MAX})};
  for (const rclcpp::Parameter & parameter : unusable) {
    SCOPED_TRACE(parameter.get_name() + " = " + parameter.value_to_string());
    auto node = MakeNodeWithParameters("robot", {parameter});
    EXPECT_THROW(
      robot::RobotParam params(node), rclcpp::exceptions::InvalidParameterValueException);
  }
}

}  // namespace
