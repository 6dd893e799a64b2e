#include "task_center/param_manager.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/declared_parameter.h"
#include "common_util/outside_values.h"
#include "common_util/ranged_parameter.h"
#include "robot/base_station_mqtt.pb.h"
#include "task_center/task_center_constants.h"

namespace task_center
{

namespace
{

using Node = rclcpp_lifecycle::LifecycleNode;

int32_t DeclareInt32(Node & node, const std::string & name, int64_t default_value)
{
  return DeclareInt32Checked(node, kErrorParameterOutOfRange, name, default_value);
}

int64_t DeclareInt64(Node & node, const std::string & name, int64_t default_value)
{
  return common_util::DeclareOrRead<int64_t>(node, name, default_value);
}

// Declared with the single-precision default widened, so the node reports 0.3f as
// 0.30000001192092896; the member keeps the narrowed value.
float DeclareFloat(Node & node, const std::string & name, float default_value)
{
  return static_cast<float>(
    common_util::DeclareOrRead<double>(node, name, static_cast<double>(default_value)));
}

double DeclareDouble(Node & node, const std::string & name, double default_value)
{
  return common_util::DeclareOrRead<double>(node, name, default_value);
}

bool DeclareBool(Node & node, const std::string & name, bool default_value)
{
  return common_util::DeclareOrRead<bool>(node, name, default_value);
}

std::string DeclareString(Node & node, const std::string & name, const std::string & default_value)
{
  return common_util::DeclareOrRead<std::string>(node, name, default_value);
}

// The range of a setting that has one (SettingRanges), checked by the on-set callback as it is
// declared and whenever a peer sets it (a descriptor's floating-point range lets NaN through,
// and its refusal leaves no line). Real settings are checked as given and as a single-precision
// member keeps them (narrowed).
struct SettingRange
{
  std::string name;
  std::optional<UsableRealRange> real;
  UsableRange integer{0, 0};
};

// Built on first use, after the parameter names are.
const std::vector<SettingRange> & SettingRanges()
{
  static const std::vector<SettingRange> ranges{
    // A clean mode's goal speed: the range a zone's own speed is held to.
    {param::slowly_clean_mode_speed, kDriveSpeedRange},
    {param::standard_clean_mode_speed, kDriveSpeedRange},
    {param::quickly_clean_mode_speed, kDriveSpeedRange},
    // The factors the robot's speed is held to in a ride, a water uptake, a self-clean in work.
    {param::access_lift_speed, kSpeedFactorRange},
    {param::water_uptake_speed, kSpeedFactorRange},
    {param::self_clean_in_work_speed, kSpeedFactorRange},
    {param::out_station_move_dis, kGoalDistanceRange},
    {param::advance_dis_return_preempted_path, kGoalDistanceRange},
    {param::sweep_path_extend_dis, kGoalDistanceRange},
    {param::precise_arrive_stage_cycle_time, kWaitSecondsRange},
    {param::pid_nav_timeout, kTimeLimitSecondsRange},
    {param::clean_need_water_pre_min, kWaterPerMinuteRange},
    {param::clean_time_sec, std::nullopt, kRequestedWorkSeconds},
    // A deep self-clean's wash: its cycle of washing and pausing, the mop's turns, its duties.
    {param::wash_clean_once_time_sec, std::nullopt, kRequestedWorkSeconds},
    {param::wash_pause_once_time_sec, std::nullopt, kRequestedWorkSeconds},
    {param::mop_smart_rotation_wash_sec, std::nullopt, kRequestedWorkSeconds},
    {param::side_swp_duty_wash, std::nullopt, kPercentRange},
    {param::main_swp_duty_wash, std::nullopt, kPercentRange},
    {param::roll_mop_duty_wash, std::nullopt, kPercentRange},
    // Its spin-dry and warm-dry steps, and the dust cover rod and collection run in it: the
    // same motors and turns as its wash.
    {param::mop_smart_rotation_dry_sec, std::nullopt, kRequestedWorkSeconds},
    {param::mop_smart_rotation_warm_sec, std::nullopt, kRequestedWorkSeconds},
    {param::side_swp_duty_dry, std::nullopt, kPercentRange},
    {param::main_swp_duty_dry, std::nullopt, kPercentRange},
    {param::roll_mop_duty_dry, std::nullopt, kPercentRange},
    {param::roll_mop_duty_warm, std::nullopt, kPercentRange},
    {param::dust_cover_rod_duty, std::nullopt, kPercentRange},
    {param::dust_collection_duty, std::nullopt, kPercentRange},
    // Its drying steps (the warm one with the heating wire on), the wait for each step's
    // answer, and the duties of the dirty-tank switch and the tank pump of a visit.
    {param::dry_time_sec, std::nullopt, kRequestedWorkSeconds},
    {param::warm_dry_time_sec, std::nullopt, kRequestedWorkSeconds},
    {param::patient_time_sec, std::nullopt, kWaitWholeSecondsRange},
    {param::dirty_tank_switch_duty, std::nullopt, kPercentRange},
    {param::tank_clean_pump_duty, std::nullopt, kPercentRange},
    // The battery a visit's charging step charges to, and the one at which a robot kept in the
    // station looks at the queue: a battery reads up to full, so a threshold above it is never
    // reached and the visit charges for ever.
    {param::change_threshold, std::nullopt, kPercentRange},
    {param::change_threshold_can_be_preempt, std::nullopt, kPercentRange},
    {param::insert_self_clean_charge_threshold, std::nullopt, kPercentRange},
    // The robot's clean-water tank, which a supply asks the station to fill in part or whole.
    {param::robot_water_tank_volume_liters, std::nullopt, kTankLitersRange},
    // The turn of every exchange with the station and the wait for its answer.
    {param::heart_beat_sec, std::nullopt, kPeriodSecondsRange},
    {param::conn_timeout_sec, std::nullopt, kWaitWholeSecondsRange},
    // The station link's watchdog: the publishing gap after which a silence says nothing, and
    // the silence after which the link is taken as lost; with none the watchdog never looks, or
    // fails a visit at its first send.
    {param::max_mqtt_interval_time, std::nullopt, kPeriodSecondsRange},
    {param::max_mqtt_delay_time, std::nullopt, kPeriodSecondsRange},
    // A station lease's deadline, and the space between wake-up events while the robot sleeps.
    {param::cloud_comunication_delay, std::nullopt, kPeriodSecondsRange},
    {param::try_wake_up_space, std::nullopt, kPeriodSecondsRange},
    // How long before its end a lease is renewed: with none, only once it has run out.
    {param::station_renew_threshold, std::nullopt, kPeriodSecondsRange},
    {param::lift_renew_time, std::nullopt, kPeriodSecondsRange},
    // A ride's limits: the lift system's answer time-out and poll periods (the status, the
    // door held open, the device information, a request left unanswered), the entry's windows,
    // how long the door is held, and how often a step is tried again.
    {param::lift_system_timeout, std::nullopt, kPeriodSecondsRange},
    {param::get_lift_status_freq, std::nullopt, kPeriodSecondsRange},
    {param::open_door_freq, std::nullopt, kPeriodSecondsRange},
    {param::get_lift_dev_info_interval, std::nullopt, kPeriodSecondsRange},
    {param::req_lift_space, std::nullopt, kPeriodSecondsRange},
    {param::take_elevator_retry_wait_time, std::nullopt, kWaitWholeSecondsRange},
    {param::lift_lack_info_reorder_space, std::nullopt, kWaitWholeSecondsRange},
    {param::open_door_time, std::nullopt, kWaitWholeSecondsRange},
    {param::take_elevator_retry_times, std::nullopt, kRetryCountRange},
    {param::lift_count_times_, std::nullopt, kRetryCountRange},
    {param::disinfectant, std::nullopt, kDoseRange},
    {param::slowly_clean_modde_path_overlap_distance, std::nullopt, kPathOverlapRange},
    {param::standard_clean_mode_path_overlap_distance, std::nullopt, kPathOverlapRange},
    {param::quickly_clean_mode_path_overlap_distance, std::nullopt, kPathOverlapRange},
    {param::default_sweep_path_width, std::nullopt, kPathWidthRange},
    {param::mop_sweep_path_width, std::nullopt, kPathWidthRange},
    // The duties of a clean level's motors and pumps.
    {param::soft_edge_swp, std::nullopt, kPercentRange},
    {param::soft_main_swp, std::nullopt, kPercentRange},
    {param::soft_squeegee_fan, std::nullopt, kPercentRange},
    {param::soft_roll_mop, std::nullopt, kPercentRange},
    {param::soft_mop_pump, std::nullopt, kPercentRange},
    {param::soft_dust_tank_fan, std::nullopt, kPercentRange},
    {param::standard_edge_swp, std::nullopt, kPercentRange},
    {param::standard_main_swp, std::nullopt, kPercentRange},
    {param::standard_squeegee_fan, std::nullopt, kPercentRange},
    {param::standard_roll_mop, std::nullopt, kPercentRange},
    {param::standard_mop_pump, std::nullopt, kPercentRange},
    {param::standard_dust_tank_fan, std::nullopt, kPercentRange},
    {param::strong_edge_brush, std::nullopt, kPercentRange},
    {param::strong_main_swp, std::nullopt, kPercentRange},
    {param::strong_squeegee_fan, std::nullopt, kPercentRange},
    {param::strong_roll_mop, std::nullopt, kPercentRange},
    {param::strong_mop_pump, std::nullopt, kPercentRange},
    {param::strong_dust_tank_fan, std::nullopt, kPercentRange},
    {param::reduce_mop_pump, std::nullopt, kPercentRange},
    {param::ultra_clean_over_squeegee_fan, std::nullopt, kPercentRange},
    // The squeegee fan's and the dust-tank fan's duties in a water uptake.
    {param::water_uptake_vacuum_key, std::nullopt, kPercentRange},
    {param::water_uptake_dust_fan_vacuum, std::nullopt, kPercentRange},
    // A sweep's water rules and its dirty-zone judgement.
    {param::stop_water_roller_line_velocity_threshold, kSpeedThresholdRange},
    {param::reduce_water_line_velocity_threshold, kSpeedThresholdRange},
    {param::polygon_overlap_judge_threshold, kShareRange},
    {param::polygon_coverage_judge_threshold, kShareRange},
    // The waste manager's, declared by it on this node once the record's are; the sides of the
    // regions a waste is looked for and handled in hold something.
    {param::waste_manager_region_width, kRegionSideRange},
    {param::waste_manager_region_length, kRegionSideRange},
    {param::adjacent_waste_dis_threshold, kGoalDistanceRange},
    {param::need_depart_dis_metric, kGoalDistanceRange},
    {param::missing_waste_rect_width, kRegionSideRange},
    {param::rect_buffer_length, kGoalDistanceRange},
    {param::depart_now_max_dis_metric, kGoalDistanceRange},
    {param::after_corner_advanced_dis, kGoalDistanceRange},
    {param::central_clean_handle_region_w, kRegionSideRange},
    {param::central_clean_handle_region_h, kRegionSideRange},
    {param::central_clean_depart_region_w, kRegionSideRange},
    {param::central_clean_depart_region_h, kRegionSideRange},
    {param::best_detection_dis_wrt_base_metric, kGoalDistanceRange},
    {param::waste_within_path_metric, kGoalDistanceRange},
    {param::grasp_clear_rect_width_wrt_base, kRegionSideRange},
    {param::grasp_clear_rect_length_wrt_base, kRegionSideRange},
    {param::chair_waste_best_detection_dis_wrt_base_metric, kGoalDistanceRange},
    // Taken from the record by the waste manager and the detected-waste intake.
    {param::central_clean_need_depart_dis_metric, kGoalDistanceRange},
    {param::reliable_detected_dis_metric, kGoalDistanceRange},
    {param::base_waste_reliable_adjust_metric, kPlaneOffsetRange},
    {param::grasp_clear_rect_center_x_wrt_base_front_, kPlaneOffsetRange},
    {param::corner_rect_length_diff, kPlaneOffsetRange},
    {param::corner_angle_diff_metric, kAngleDegreesRange},
    {param::best_poses_service_timeout_milliseconds, std::nullopt, kWaitMillisecondsRange},
    {param::waste_pose_array_timer_rate_ms, std::nullopt, kTimerMillisecondsRange},
    // How long a procter's wrong place, a fan's wrong pressure, a motor's low current or the
    // localization score's silence lasts before it is raised.
    {param::procter_place_unnormal_judge_time, std::nullopt, kJudgeSecondsRange},
    {param::fan_pressure_judge_duration, std::nullopt, kJudgeSecondsRange},
    {param::squeegee_current_low_duration, std::nullopt, kJudgeSecondsRange},
    {param::main_brush_current_low_duration, std::nullopt, kJudgeSecondsRange},
    {param::roller_current_low_duration, std::nullopt, kJudgeSecondsRange},
    {param::threshold_determining_location_lost_in_task, std::nullopt, kJudgeSecondsRange},
    // The in-place checker's period, the age up to which an in-place message is judged, and the
    // age at which it is taken for lost: with none every fresh message goes unjudged, and one
    // beyond a day never looks.
    {param::procter_inplace_check_interval, std::nullopt, kPeriodSecondsRange},
    {param::procter_inplace_check_data_valid_time, std::nullopt, kPeriodSecondsRange},
    {param::procter_inplace_data_lost_time, std::nullopt, kPeriodSecondsRange},
    // The place checker's period, as the in-place checker's.
    {param::procter_place_check_interval, std::nullopt, kPeriodSecondsRange},
    // The bounds the motor-current and fan-pressure checkers compare their readings with.
    {param::squeegee_current_low_value, std::nullopt, kMotorCurrentRange},
    {param::main_brush_current_low_value, std::nullopt, kMotorCurrentRange},
    {param::roller_current_low_value, std::nullopt, kMotorCurrentRange},
    {param::fan_pressure_low_threshold, std::nullopt, kFanPressureRange},
    {param::fan_pressure_high_threshold, std::nullopt, kFanPressureRange},
    {param::sweep_task_mop_water_accumulation_threshold, std::nullopt, kWaterCountRange},
    // Time-outs: none ends a step as soon as it starts.
    {param::sweep_task_self_clean_in_work_timeout, std::nullopt, kPeriodSecondsRange},
    {param::pause_water_uptake_timeout, std::nullopt, kPeriodSecondsRange},
    {param::take_elevator_relocation_timeout, std::nullopt, kPeriodSecondsRange},
    {param::dirty_tank_empty_timeout_sec, std::nullopt, kPeriodSecondsRange},
    {param::dust_box_empty_timeout_sec, std::nullopt, kPeriodSecondsRange},
    {param::clean_tank_enough_timeout_sec, std::nullopt, kPeriodSecondsRange},
    {param::clean_tank_need_timeout_sec, std::nullopt, kPeriodSecondsRange},
    {param::clean_tank_replace_timeout_sec, std::nullopt, kPeriodSecondsRange},
    {param::prepare_water_timeout_sec, std::nullopt, kPeriodSecondsRange},
    {param::station_task_over_close_procter_timeout, std::nullopt, kPeriodSecondsRange},
    // Waits, windows and spans of a sweep's water rules, a water uptake, a ride and a visit:
    // none up to a day (a span below none ends its step at once, or never begins it).
    {param::scraper_fan_water_uptake_timeout, std::nullopt, kWaitWholeSecondsRange},
    {param::fan_water_uptake_timeout, std::nullopt, kWaitWholeSecondsRange},
    {param::water_uptake_time, std::nullopt, kWaitWholeSecondsRange},
    {param::water_uptake_go_trans_point_time, std::nullopt, kWaitWholeSecondsRange},
    {param::water_uptake_scan_trans_point_time, std::nullopt, kWaitWholeSecondsRange},
    {param::stop_water_time_down_threshold, std::nullopt, kWaitWholeSecondsRange},
    {param::stop_water_time_up_threshold, std::nullopt, kWaitWholeSecondsRange},
    {param::can_water_uptake_threshold_time, std::nullopt, kWaitWholeSecondsRange},
    {param::trig_advance_stop_water_time, std::nullopt, kWaitWholeSecondsRange},
    {param::reduce_water_cool_down_time, std::nullopt, kWaitWholeSecondsRange},
    {param::stop_water_roller_cool_down_time, std::nullopt, kWaitWholeSecondsRange},
    {param::out_base_station_time, std::nullopt, kWaitWholeSecondsRange},
    {param::out_station_wait_location_stable_time, std::nullopt, kWaitWholeSecondsRange},
    {param::dust_box_empty_waiting_time_sec, std::nullopt, kWaitWholeSecondsRange},
    {param::clean_tank_pump_over_time, std::nullopt, kWaitWholeSecondsRange},
    {param::dirty_tank_pump_over_time, std::nullopt, kWaitWholeSecondsRange},
    {param::take_lift_wait_switch_map_time, std::nullopt, kWaitWholeSecondsRange},
    {param::reorder_lift_when_stay_floor_time, std::nullopt, kWaitWholeSecondsRange},
    {param::ultra_clean_delay_time, std::nullopt, kWaitWholeSecondsRange},
    {param::ultra_clean_over_water_uptake_time, std::nullopt, kWaitWholeSecondsRange},
    {param::time_disinfection, std::nullopt, kWaitWholeSecondsRange},
    // The dust box's work time since it was emptied, above which a full level counts.
    {param::dustbin_work_time_threshold, std::nullopt, kWorkSecondsRange},
    // Levels in percent a visit compares the station's and the robot's tanks with.
    {param::dirty_tank_empty_threshold, std::nullopt, kLevelThresholdRange},
    {param::dust_box_empty_threshold, std::nullopt, kLevelThresholdRange},
    {param::clean_tank_enough_threshold, std::nullopt, kLevelThresholdRange},
    {param::clean_tank_need_threshold, std::nullopt, kLevelThresholdRange},
    {param::station_switch_water_thread, std::nullopt, kLevelThresholdRange},
    {param::station_task_supply_water_threshold, std::nullopt, kLevelThresholdRange},
    {param::power_need_threshold, std::nullopt, kPercentRange},
    // Counts of tries and runs, litres, tablets, switches, modes and points.
    {param::dust_collection_times, std::nullopt, kRetryCountRange},
    {param::align_retry_times, std::nullopt, kRetryCountRange},
    {param::entry_lift_failed_warn_threshold, std::nullopt, kRetryCountRange},
    {param::need_water_volume, std::nullopt, kTankLitersRange},
    {param::milligram_per_tablet, std::nullopt, kTabletMilligramsRange},
    {param::roll_direct_mode, std::nullopt, kIntSwitchRange},
    {param::water_uptake_first_nav_model, std::nullopt, kGoalModeRange},
    {param::static_path_space_point_num, std::nullopt, kPathPointCountRange},
    // Real settings of a sweep, a waste's best work pose and the markers.
    {param::stop_pump_in_sweep_task_area, kAreaRange},
    {param::central_clean_start_index_factor, kShareRange},
    {param::keep_reliable_best_work_pose_dis_metric, kGoalDistanceRange},
    {param::task_center_depart_dis_metric, kGoalDistanceRange},
    {param::marker_scale, kRegionSideRange},
    {param::patrol_clean_region_min_x_, kPlaneOffsetRange},
    {param::patrol_clean_region_max_x_, kPlaneOffsetRange},
    {param::patrol_clean_region_min_y_, kPlaneOffsetRange},
    {param::patrol_clean_region_max_y_, kPlaneOffsetRange},
  };
  return ranges;
}

// Why a setting is refused, or empty.
std::string SettingRefusal(const rclcpp::Parameter & parameter)
{
  for (const SettingRange & range : SettingRanges()) {
    if (parameter.get_name() != range.name) {
      continue;
    }
    if (range.real && parameter.get_type() == rclcpp::ParameterType::PARAMETER_DOUBLE) {
      const double value = parameter.as_double();
      if (range.real->Holds(value) && range.real->Holds(static_cast<float>(value))) {
        return std::string();
      }
      return RealSettingRefusal(parameter.get_name(), value, *range.real);
    }
    if (!range.real && parameter.get_type() == rclcpp::ParameterType::PARAMETER_INTEGER) {
      const int64_t value = parameter.as_int();
      if (range.integer.Holds(value)) {
        return std::string();
      }
      return IntSettingRefusal(parameter.get_name(), value, range.integer);
    }
    return std::string();
  }
  return std::string();
}

// Two integer settings held to an order: `lower` stays below `upper`, whichever of them is set.
struct SettingOrder
{
  std::string lower;
  std::string upper;
  const char * why;
};

const std::vector<SettingOrder> & SettingOrders()
{
  static constexpr const char * kOverlapNotBelowWidth =
    "the planner would lay the rows of a sweep with no step between them";
  static const std::vector<SettingOrder> orders{
    // The lines publish once a heartbeat, and the station link's watchdog takes a publishing gap
    // of max_mqtt_interval_time or more (in whole seconds) for an interrupted link, leaving the
    // station's silence unjudged: a gap not above the heartbeat switches the watchdog off.
    {param::heart_beat_sec, param::max_mqtt_interval_time,
      "the station watchdog would take every heartbeat for an interrupted link"},
    // The station answers the robot's requests, so its silence between two heartbeats lasts one
    // heartbeat; a silence above max_mqtt_delay_time is taken for a lost link.
    {param::heart_beat_sec, param::max_mqtt_delay_time,
      "the station watchdog would take a sound link for a lost one"},
    // The fan-pressure checkers raise a pressure below the low bound and one above the high:
    // with the low bound not below the high, one of them raises every pressure.
    {param::fan_pressure_low_threshold, param::fan_pressure_high_threshold,
      "a fan pressure checker would raise every pressure"},
    // The planner lays a sweep's rows one path width apart less the overlap: an overlap as wide
    // as the path, or wider, leaves no step between two rows. A clean mode's overlap stays below
    // both widths, the mopping one and the other, since either may go with it.
    {param::slowly_clean_modde_path_overlap_distance, param::default_sweep_path_width,
      kOverlapNotBelowWidth},
    {param::slowly_clean_modde_path_overlap_distance, param::mop_sweep_path_width,
      kOverlapNotBelowWidth},
    {param::standard_clean_mode_path_overlap_distance, param::default_sweep_path_width,
      kOverlapNotBelowWidth},
    {param::standard_clean_mode_path_overlap_distance, param::mop_sweep_path_width,
      kOverlapNotBelowWidth},
    {param::quickly_clean_mode_path_overlap_distance, param::default_sweep_path_width,
      kOverlapNotBelowWidth},
    {param::quickly_clean_mode_path_overlap_distance, param::mop_sweep_path_width,
      kOverlapNotBelowWidth},
  };
  return orders;
}

// The value a set leaves an integer setting at: the last one given for it in the set, else the
// node's own once it is declared.
std::optional<int64_t> IntAfterSet(
  Node & node, const std::vector<rclcpp::Parameter> & parameters, const std::string & name)
{
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
    if (it->get_name() == name) {
      if (it->get_type() != rclcpp::ParameterType::PARAMETER_INTEGER) {
        return std::nullopt;
      }
      return it->as_int();
    }
  }
  if (!node.has_parameter(name)) {
    return std::nullopt;  // declared later: its own declaration is checked against this one
  }
  const rclcpp::Parameter current = node.get_parameter(name);
  if (current.get_type() != rclcpp::ParameterType::PARAMETER_INTEGER) {
    return std::nullopt;
  }
  return current.as_int();
}

bool SetsSetting(const std::vector<rclcpp::Parameter> & parameters, const std::string & name)
{
  return std::any_of(parameters.begin(), parameters.end(),
           [&name](const rclcpp::Parameter & parameter) {return parameter.get_name() == name;});
}

// Why a set that would break the order of two settings (SettingOrders) is refused, or empty.
// The line names the setting the set gives (the later one declared at the start).
std::string SettingOrderRefusal(Node & node, const std::vector<rclcpp::Parameter> & parameters)
{
  for (const SettingOrder & order : SettingOrders()) {
    const bool sets_upper = SetsSetting(parameters, order.upper);
    if (!sets_upper && !SetsSetting(parameters, order.lower)) {
      continue;
    }
    const std::optional<int64_t> lower = IntAfterSet(node, parameters, order.lower);
    const std::optional<int64_t> upper = IntAfterSet(node, parameters, order.upper);
    if (!lower || !upper || *lower < *upper) {
      continue;
    }
    if (sets_upper) {
      return "parameter " + order.upper + " is " + std::to_string(*upper) + ", not above " +
             order.lower + " " + std::to_string(*lower) + ": " + order.why;
    }
    return "parameter " + order.lower + " is " + std::to_string(*lower) + ", not below " +
           order.upper + " " + std::to_string(*upper) + ": " + order.why;
  }
  return std::string();
}

bool DeclareIntAsBool(Node & node, const std::string & name, int64_t default_value)
{
  return common_util::DeclareOrRead<int64_t>(node, name, default_value) != 0;
}

// "soft", "standard" and "strong" (exact case) give the station's action strength; any other
// word is kept as ENUM_ACTION_ILLEGAL and reported, so a typo does not pass unnoticed.
int32_t DeclareActionMode(Node & node, const std::string & name)
{
  const std::string text =
    common_util::DeclareOrRead<std::string>(node, name, param_default::action_mode);
  if (text == "soft") {
    return velkaron_base_station_mqtt::ENUM_ACTION_SOFT;
  }
  if (text == "standard") {
    return velkaron_base_station_mqtt::ENUM_ACTION_STANDARD;
  }
  if (text == "strong") {
    return velkaron_base_station_mqtt::ENUM_ACTION_STRONG;
  }
  RCLCPP_ERROR(node.get_logger(),
    "ErrorCode: %d, parameter %s has unknown action mode \"%s\" (soft, standard or strong); "
    "it is stored as %d",
    kErrorUnknownActionMode, name.c_str(), text.c_str(),
    static_cast<int>(velkaron_base_station_mqtt::ENUM_ACTION_ILLEGAL));
  return velkaron_base_station_mqtt::ENUM_ACTION_ILLEGAL;
}

// No default: the list must be given, and reading it while unset throws.
std::set<int64_t> DeclareErrorCodeList(Node & node, const std::string & name)
{
  const std::vector<int64_t> codes = common_util::DeclareOrReadTyped(
    node, name, rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY).as_integer_array();
  return std::set<int64_t>(codes.begin(), codes.end());
}

std::vector<int32_t> DeclareInt32Array(
  Node & node, const std::string & name, const std::vector<int64_t> & default_value)
{
  const auto values = common_util::DeclareOrRead<std::vector<int64_t>>(node, name, default_value);
  for (const int64_t value : values) {
    RefuseBeyondInt32(node, kErrorParameterOutOfRange, name, value);
  }
  return std::vector<int32_t>(values.begin(), values.end());
}

}  // namespace

ParamManager::ParamManager(std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node)
: node_(std::move(node))
{
}

rcl_interfaces::msg::SetParametersResult ParamManager::RangedSettingsSet(
  Node & node, const std::vector<rclcpp::Parameter> & parameters)
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  for (const rclcpp::Parameter & parameter : parameters) {
    result.reason = SettingRefusal(parameter);
    if (!result.reason.empty()) {
      break;
    }
  }
  if (result.reason.empty()) {
    result.reason = SettingOrderRefusal(node, parameters);
  }
  if (!result.reason.empty()) {
    RCLCPP_ERROR(node.get_logger(), "ErrorCode: %d, %s, refused", kErrorParameterOutOfRange,
      result.reason.c_str());
    result.successful = false;
  }
  return result;
}

void ParamManager::DeclareParameters(SettingsCheck check)
{
  Node & node = *node_;
  // Checks the settings with a range (SettingRanges) and the pairs held to an order
  // (SettingOrders) as they are declared and whenever a peer sets one.
  ranged_settings_check_ = check ? std::move(check) : node.add_on_set_parameters_callback(
    [&node](const std::vector<rclcpp::Parameter> & parameters) {
      return RangedSettingsSet(node, parameters);
    });
  sweep_task_self_clean_in_work_timeout = DeclareInt32(
    node, param::sweep_task_self_clean_in_work_timeout, 120);
  water_uptake_vacuum_key = DeclareInt32(node, param::water_uptake_vacuum_key, 50);
  pause_water_uptake_timeout = DeclareInt32(node, param::pause_water_uptake_timeout, 15);
  water_uptake_speed = DeclareFloat(node, param::water_uptake_speed, 0.3f);
  scraper_fan_water_uptake_timeout = DeclareInt32(
    node, param::scraper_fan_water_uptake_timeout, 15);
  fan_water_uptake_timeout = DeclareInt32(node, param::fan_water_uptake_timeout, 5);
  power_need_threshold = DeclareInt32(node, param::power_need_threshold, 80);
  out_base_station_time = DeclareInt32(node, param::out_base_station_time, 36);
  self_clean_in_work_speed = DeclareFloat(node, param::self_clean_in_work_speed, 0.3f);
  soft_edge_swp = DeclareInt32(node, param::soft_edge_swp, 50);
  soft_main_swp = DeclareInt32(node, param::soft_main_swp, 30);
  soft_squeegee_fan = DeclareInt32(node, param::soft_squeegee_fan, 20);
  soft_roll_mop = DeclareInt32(node, param::soft_roll_mop, 30);
  soft_mop_pump = DeclareInt32(node, param::soft_mop_pump, 15);
  soft_dust_tank_fan = DeclareInt32(node, param::soft_dust_tank_fan, 70);
  standard_edge_swp = DeclareInt32(node, param::standard_edge_swp, 60);
  standard_main_swp = DeclareInt32(node, param::standard_main_swp, 40);
  standard_squeegee_fan = DeclareInt32(node, param::standard_squeegee_fan, 30);
  standard_roll_mop = DeclareInt32(node, param::standard_roll_mop, 40);
  standard_mop_pump = DeclareInt32(node, param::standard_mop_pump, 20);
  standard_dust_tank_fan = DeclareInt32(node, param::standard_dust_tank_fan, 80);
  strong_edge_brush = DeclareInt32(node, param::strong_edge_brush, 70);
  strong_main_swp = DeclareInt32(node, param::strong_main_swp, 50);
  strong_squeegee_fan = DeclareInt32(node, param::strong_squeegee_fan, 50);
  strong_roll_mop = DeclareInt32(node, param::strong_roll_mop, 50);
  strong_mop_pump = DeclareInt32(node, param::strong_mop_pump, 30);
  strong_dust_tank_fan = DeclareInt32(node, param::strong_dust_tank_fan, 100);
  dust_collection_times = DeclareInt32(node, param::dust_collection_times, 2);
  clean_time_sec = DeclareInt32(node, param::clean_time_sec, 120);
  dry_time_sec = DeclareInt32(node, param::dry_time_sec, 60);
  warm_dry_time_sec = DeclareInt32(node, param::warm_dry_time_sec, 120);
  heart_beat_sec = DeclareInt32(node, param::heart_beat_sec, 10);
  patient_time_sec = DeclareInt32(node, param::patient_time_sec, 20);
  conn_timeout_sec = DeclareInt32(node, param::conn_timeout_sec, 10);
  dirty_tank_empty_threshold = DeclareInt32(node, param::dirty_tank_empty_threshold, -1);
  dirty_tank_empty_timeout_sec = DeclareInt32(node, param::dirty_tank_empty_timeout_sec, 120);
  dust_box_empty_threshold = DeclareInt32(node, param::dust_box_empty_threshold, -1);
  dust_box_empty_waiting_time_sec = DeclareInt32(node, param::dust_box_empty_waiting_time_sec, 0);
  dust_box_empty_timeout_sec = DeclareInt32(node, param::dust_box_empty_timeout_sec, 60);
  clean_tank_enough_threshold = DeclareInt32(node, param::clean_tank_enough_threshold, 101);
  clean_tank_enough_timeout_sec = DeclareInt32(node, param::clean_tank_enough_timeout_sec, 20);
  change_threshold = DeclareInt32(node, param::change_threshold, 80);
  clean_tank_need_threshold = DeclareInt32(node, param::clean_tank_need_threshold, 101);
  clean_tank_need_timeout_sec = DeclareInt32(node, param::clean_tank_need_timeout_sec, 20);
  change_threshold_can_be_preempt = DeclareInt32(node, param::change_threshold_can_be_preempt, 40);
  wash_clean_once_time_sec = DeclareInt32(node, param::wash_clean_once_time_sec, 40);
  wash_pause_once_time_sec = DeclareInt32(node, param::wash_pause_once_time_sec, 20);
  mop_smart_rotation_mode = DeclareBool(node, param::mop_smart_rotation_mode, false);
  mop_smart_rotation_wash_sec = DeclareInt32(node, param::mop_smart_rotation_wash_sec, 20);
  mop_smart_rotation_dry_sec = DeclareInt32(node, param::mop_smart_rotation_dry_sec, 40);
  mop_smart_rotation_warm_sec = DeclareInt32(node, param::mop_smart_rotation_warm_sec, 20);
  side_swp_duty_wash = DeclareInt32(node, param::side_swp_duty_wash, 60);
  main_swp_duty_wash = DeclareInt32(node, param::main_swp_duty_wash, 60);
  roll_mop_duty_wash = DeclareInt32(node, param::roll_mop_duty_wash, 40);
  side_swp_duty_dry = DeclareInt32(node, param::side_swp_duty_dry, 60);
  main_swp_duty_dry = DeclareInt32(node, param::main_swp_duty_dry, 60);
  roll_mop_duty_dry = DeclareInt32(node, param::roll_mop_duty_dry, 40);
  roll_mop_duty_warm = DeclareInt32(node, param::roll_mop_duty_warm, 40);
  dust_cover_rod_duty = DeclareInt32(node, param::dust_cover_rod_duty, 60);
  dust_collection_duty = DeclareInt32(node, param::dust_collection_duty, 64);
  dirty_tank_switch_duty = DeclareInt32(node, param::dirty_tank_switch_duty, 100);
  tank_clean_pump_duty = DeclareInt32(node, param::tank_clean_pump_duty, 30);
  collect_dust_action_mode = DeclareActionMode(node, param::collect_dust_action_mode);
  sewage_pump_action_mode = DeclareActionMode(node, param::sewage_pump_action_mode);
  clean_pump_action_mode = DeclareActionMode(node, param::clean_pump_action_mode);
  heating_fan_action_mode = DeclareActionMode(node, param::heating_fan_action_mode);
  heating_wire_action_mode = DeclareActionMode(node, param::heating_wire_action_mode);
  charging_action_mode = DeclareActionMode(node, param::charging_action_mode);
  water_no_limit_action_mode = DeclareActionMode(node, param::water_no_limit_action_mode);
  watering_action_mode = DeclareActionMode(node, param::watering_action_mode);
  ultra_clean_action_mode = DeclareActionMode(node, param::ultra_clean_action_mode);
  align_retry_times = DeclareInt32(node, param::align_retry_times, 3);
  motor_off_in_station = DeclareBool(node, param::motor_off_in_station, false);
  disinfectant = DeclareInt32(node, param::disinfectant, 0);
  clean_need_water_pre_min = DeclareDouble(node, param::clean_need_water_pre_min, 1.5);
  milligram_per_tablet = DeclareInt32(node, param::milligram_per_tablet, 500);
  robot_water_tank_volume_liters = DeclareInt32(node, param::robot_water_tank_volume_liters, 16);
  need_water_volume = DeclareInt32(node, param::need_water_volume, 0);
  station_id = DeclareString(node, param::station_id, param_default::station_id);
  time_disinfection = DeclareInt32(node, param::time_disinfection, 5);
  station_task_after_sweep = DeclareBool(node, param::station_task_after_sweep, false);
  final_deep_self_clean_do_not_out = DeclareBool(
    node, param::final_deep_self_clean_do_not_out, true);
  take_elevator_retry_times = DeclareInt32(node, param::take_elevator_retry_times, 3);
  take_elevator_retry_wait_time = DeclareInt32(node, param::take_elevator_retry_wait_time, 20);
  take_elevator_relocation_timeout = DeclareInt32(
    node, param::take_elevator_relocation_timeout, 30);
  lift_count_times_ = DeclareInt32(node, param::lift_count_times_, 3);
  get_lift_status_freq = DeclareInt32(node, param::get_lift_status_freq, 2);
  open_door_time = DeclareInt32(node, param::open_door_time, 30);
  open_door_freq = DeclareInt32(node, param::open_door_freq, 3);
  take_lift_wait_switch_map_time = DeclareInt32(node, param::take_lift_wait_switch_map_time, 1);
  reorder_lift_when_stay_floor_time = DeclareInt32(
    node, param::reorder_lift_when_stay_floor_time, 20);
  lift_system_timeout = DeclareInt32(node, param::lift_system_timeout, 90);
  prepare_water_timeout_sec = DeclareInt32(node, param::prepare_water_timeout_sec, 1800);
  ApiServer_Addr_Url = DeclareString(
    node, param::ApiServer_Addr_Url, param_default::ApiServer_Addr_Url);
  base_station_manager_server_certificates_path = DeclareString(node,
    param::base_station_manager_server_certificates_path,
    param_default::base_station_manager_server_certificates_path);
  station_switch_water_thread = DeclareInt32(node, param::station_switch_water_thread, 0);
  clean_tank_pump_over_time = DeclareInt32(node, param::clean_tank_pump_over_time, 20);
  dirty_tank_pump_over_time = DeclareInt32(node, param::dirty_tank_pump_over_time, 20);
  clean_tank_replace_timeout_sec = DeclareInt32(node, param::clean_tank_replace_timeout_sec, 300);
  use_base_station_schedule = DeclareBool(node, param::use_base_station_schedule, false);
  site_services_allow_insecure = DeclareBool(node, param::site_services_allow_insecure, false);
  task_manage_server_address = DeclareString(
    node, param::task_manage_server_address, "127.0.0.1:8899");
  bs_map = DeclareString(node, param::bs_map, param_default::bs_map);
  lift_lack_info_reorder_space = DeclareInt32(node, param::lift_lack_info_reorder_space, 120);
  access_lift_speed = DeclareFloat(node, param::access_lift_speed, 0.8f);
  roll_direct_mode = DeclareInt32(node, param::roll_direct_mode, 0);
  max_mqtt_interval_time = DeclareInt32(node, param::max_mqtt_interval_time, 15);
  max_mqtt_delay_time = DeclareInt32(node, param::max_mqtt_delay_time, 180);
  sweep_task_mop_water_accumulation_threshold = DeclareInt32(
    node, param::sweep_task_mop_water_accumulation_threshold, 100);
  dustbin_work_time_threshold = DeclareInt32(node, param::dustbin_work_time_threshold, 9600);
  threshold_determining_location_lost_in_task = DeclareInt32(
    node, param::threshold_determining_location_lost_in_task, 2);
  water_uptake_go_trans_point_time = DeclareInt32(
    node, param::water_uptake_go_trans_point_time, 30);
  water_uptake_scan_trans_point_time = DeclareInt32(
    node, param::water_uptake_scan_trans_point_time, 30);
  stop_pump_in_sweep_task_area = DeclareDouble(node, param::stop_pump_in_sweep_task_area, 20.0);
  water_uptake_first_nav_model = DeclareInt32(node, param::water_uptake_first_nav_model, 300);
  water_uptake_time = DeclareInt32(node, param::water_uptake_time, 150);
  insert_self_clean_charge_threshold = DeclareInt32(
    node, param::insert_self_clean_charge_threshold, 50);
  insert_self_clean_charge_switch = DeclareBool(node, param::insert_self_clean_charge_switch, true);
  MqttServer_Addr_Url = DeclareString(
    node, param::MqttServer_Addr_Url, param_default::MqttServer_Addr_Url);
  water_uptake_dust_fan_vacuum = DeclareInt32(node, param::water_uptake_dust_fan_vacuum, 50);
  station_task_supply_water_threshold = DeclareInt32(
    node, param::station_task_supply_water_threshold, 60);
  station_task_over_close_procter_timeout = DeclareInt32(
    node, param::station_task_over_close_procter_timeout, 120);
  error_code_list = DeclareErrorCodeList(node, param::error_code_list);
  out_station_wait_location_stable_time = DeclareInt32(
    node, param::out_station_wait_location_stable_time, 5);
  entry_lift_failed_warn_threshold = DeclareInt32(node, param::entry_lift_failed_warn_threshold, 3);
  try_wake_up_space = DeclareInt32(node, param::try_wake_up_space, 20);
  stop_water_time_down_threshold = DeclareInt32(node, param::stop_water_time_down_threshold, 60);
  stop_water_time_up_threshold = DeclareInt32(node, param::stop_water_time_up_threshold, 150);
  can_water_uptake_threshold_time = DeclareInt32(node, param::can_water_uptake_threshold_time, 25);
  trig_advance_stop_water_time = DeclareInt32(node, param::trig_advance_stop_water_time, 150);
  station_renew_threshold = DeclareInt32(node, param::station_renew_threshold, 120);
  task_center_simulation_flag = DeclareBool(node, param::task_center_simulation_flag, true);
  start_procter_flag = DeclareBool(node, param::start_procter_flag, false);
  advance_dis_return_preempted_path = DeclareFloat(
    node, param::advance_dis_return_preempted_path, 0.7f);
  sweep_path_extend_dis = DeclareFloat(node, param::sweep_path_extend_dis, 0.15f);
  reliable_detected_dis_metric = DeclareFloat(node, param::reliable_detected_dis_metric, 1.3f);
  keep_reliable_best_work_pose_dis_metric = DeclareFloat(
    node, param::keep_reliable_best_work_pose_dis_metric, 1.0f);
  patrol_clean_region_min_x_ = DeclareFloat(node, param::patrol_clean_region_min_x_, 1.3f);
  patrol_clean_region_max_x_ = DeclareFloat(node, param::patrol_clean_region_max_x_, 1.3f);
  patrol_clean_region_min_y_ = DeclareFloat(node, param::patrol_clean_region_min_y_, 1.3f);
  patrol_clean_region_max_y_ = DeclareFloat(node, param::patrol_clean_region_max_y_, 1.3f);
  enable_region_filter_flag = DeclareBool(node, param::enable_region_filter_flag, false);
  task_center_depart_dis_metric = DeclareFloat(node, param::task_center_depart_dis_metric, 0.73f);
  dynamic_advance_dis = advance_dis_return_preempted_path;
  precise_arrive_stage_cycle_time = DeclareFloat(
    node, param::precise_arrive_stage_cycle_time, 1.0f);
  base_waste_reliable_adjust_metric = DeclareFloat(
    node, param::base_waste_reliable_adjust_metric, 0.4f);
  central_cleaning_waste_handle_flag = DeclareBool(
    node, param::central_cleaning_waste_handle_flag, false);
  central_clean_need_depart_dis_metric = DeclareFloat(
    node, param::central_clean_need_depart_dis_metric, 0.2f);
  central_clean_start_index_factor = DeclareFloat(
    node, param::central_clean_start_index_factor, 0.6f);
  waste_pose_array_timer_rate_ms = DeclareInt32(node, param::waste_pose_array_timer_rate_ms, 1000);
  marker_array_topic =
    DeclareString(node, param::marker_array_topic, param_default::marker_array_topic);
  waste_pose_array_topic =
    DeclareString(node, param::waste_pose_array_topic, param_default::waste_pose_array_topic);
  best_work_pose_array_topic = DeclareString(
    node, param::best_work_pose_array_topic, param_default::best_work_pose_array_topic);
  cur_target_best_work_pose_topic = DeclareString(
    node, param::cur_target_best_work_pose_topic, param_default::cur_target_best_work_pose_topic);
  marker_scale = DeclareFloat(node, param::marker_scale, 0.4f);
  exception_code_array = DeclareInt32Array(node, param::exception_code_array, {1, 2, 3});
  pid_nav_timeout = DeclareFloat(node, param::pid_nav_timeout, 30.0f);
  static_path_space_point_num = DeclareInt32(node, param::static_path_space_point_num, 2000);
  polygon_overlap_judge_threshold = DeclareDouble(
    node, param::polygon_overlap_judge_threshold, 0.8);
  polygon_coverage_judge_threshold = DeclareDouble(
    node, param::polygon_coverage_judge_threshold, 0.5);
  reduce_water_cool_down_time = DeclareInt32(node, param::reduce_water_cool_down_time, 1);
  reduce_water_line_velocity_threshold = DeclareDouble(
    node, param::reduce_water_line_velocity_threshold, 0.2);
  reduce_mop_pump = DeclareInt32(node, param::reduce_mop_pump, 10);
  lift_renew_time = DeclareInt32(node, param::lift_renew_time, 120);
  req_lift_space = DeclareInt32(node, param::req_lift_space, 10);
  get_lift_dev_info_interval = DeclareInt32(node, param::get_lift_dev_info_interval, 1);
  lift_assign_point_logic_switch = DeclareIntAsBool(node, param::lift_assign_point_logic_switch, 1);
  stop_water_roller_cool_down_time = DeclareInt32(node, param::stop_water_roller_cool_down_time, 1);
  stop_water_roller_line_velocity_threshold = DeclareDouble(
    node, param::stop_water_roller_line_velocity_threshold, 0.05);
  slowly_clean_mode_speed = DeclareFloat(node, param::slowly_clean_mode_speed, 0.8f);
  standard_clean_mode_speed = DeclareFloat(node, param::standard_clean_mode_speed, 1.0f);
  quickly_clean_mode_speed = DeclareFloat(node, param::quickly_clean_mode_speed, 1.0f);
  slowly_clean_modde_path_overlap_distance = DeclareInt32(node, param::slowly_clean_modde_path_overlap_distance, 20);
  standard_clean_mode_path_overlap_distance = DeclareInt32(node, param::standard_clean_mode_path_overlap_distance, 20);
  quickly_clean_mode_path_overlap_distance = DeclareInt32(node, param::quickly_clean_mode_path_overlap_distance, 10);
  default_sweep_path_width = DeclareInt32(node, param::default_sweep_path_width, 50);
  mop_sweep_path_width = DeclareInt32(node, param::mop_sweep_path_width, 70);
  ultra_clean_delay_time = DeclareInt32(node, param::ultra_clean_delay_time, 10);
  ultra_clean_over_squeegee_fan = DeclareInt32(node, param::ultra_clean_over_squeegee_fan, 100);
  out_station_move_dis = DeclareFloat(node, param::out_station_move_dis, 0.5f);
  ultra_clean_over_water_uptake_time = DeclareInt32(
    node, param::ultra_clean_over_water_uptake_time, 30);
  cloud_comunication_delay = DeclareInt32(node, param::cloud_comunication_delay, 90);
  procter_inplace_check_interval = DeclareInt32(node, param::procter_inplace_check_interval, 1);
  procter_inplace_check_data_valid_time = DeclareInt32(
    node, param::procter_inplace_check_data_valid_time, 2);
  procter_inpalce_check = DeclareBool(node, param::procter_inpalce_check, true);
  procter_inplace_data_lost_time = DeclareInt32(node, param::procter_inplace_data_lost_time, 5);
  procter_place_check_interval = DeclareInt32(node, param::procter_place_check_interval, 1);
  procter_place_check_switch = DeclareBool(node, param::procter_place_check_switch, true);
  squeegee_current_low_value = DeclareInt32(node, param::squeegee_current_low_value, 2000);
  squeegee_current_low_duration = DeclareInt32(node, param::squeegee_current_low_duration, 3);
  dirty_tank_check_switch = DeclareBool(node, param::dirty_tank_check_switch, true);
  current_check_switch = DeclareBool(node, param::current_check_switch, true);
  main_brush_current_low_value = DeclareInt32(node, param::main_brush_current_low_value, 100);
  main_brush_current_low_duration = DeclareInt32(node, param::main_brush_current_low_duration, 5);
  roller_current_low_value = DeclareInt32(node, param::roller_current_low_value, 500);
  roller_current_low_duration = DeclareInt32(node, param::roller_current_low_duration, 3);
  procter_place_unnormal_judge_time = DeclareInt64(
    node, param::procter_place_unnormal_judge_time, 2);
  fan_pressure_judge_duration = DeclareInt64(node, param::fan_pressure_judge_duration, 3);
  fan_pressure_low_threshold = DeclareInt32(node, param::fan_pressure_low_threshold, 1000);
  fan_pressure_high_threshold = DeclareInt32(node, param::fan_pressure_high_threshold, 4000);
  fan_pressure_check_switch = DeclareBool(node, param::fan_pressure_check_switch, true);
}

}  // namespace task_center
