/*
 * Describes the node's settings in one static table, where a row ties a parameter name to a member
 * of the record, a default and, where one applies, a range or a word list. The same table fills a
 * record with defaults, loads one from the node and judges later parameter sets. Some settings are
 * also bound in pairs, the first staying below the second. A record that serves a node is made
 * with that node and then filled by DeclareParameters, which has the check in place before it
 * loads. One value, dynamic_advance_dis, has no row and is derived after each filling.
 */
#include "task_center/param_manager.h"

#include <string>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "robot/base_station_mqtt.pb.h"
#include "task_center/task_center_constants.h"

namespace task_center
{

namespace
{

using Node = rclcpp_lifecycle::LifecycleNode;
using Rows = common_util::SettingRows<ParamManager>;

// "soft", "standard" and "strong" (exact case) give the station's action strength.
const common_util::SettingWords kActionModes{"action mode",
  {{"soft", velkaron_base_station_mqtt::ENUM_ACTION_SOFT},
    {"standard", velkaron_base_station_mqtt::ENUM_ACTION_STANDARD},
    {"strong", velkaron_base_station_mqtt::ENUM_ACTION_STRONG}},
  velkaron_base_station_mqtt::ENUM_ACTION_ILLEGAL, kErrorUnknownActionMode};

// The reason shared by the six pairs that hold three clean-mode overlaps below two path widths.
// The step between rows is the width less the overlap: a width of 50 with an overlap of 20 leaves
// 30, while an overlap of 50 leaves 0 and one of 60 would step backwards. It points to a string
// literal, which lives as long as the program, so the table may keep the pointer.
constexpr const char * kOverlapNotBelowWidth =
  "the planner would lay the rows of a sweep with no step between them";

// A row whose name is the member's.
#define SETTING(type, member, ...) Rows::type(#member, &ParamManager::member, __VA_ARGS__)

}  // namespace

// Every setting of the node "task_center", in the order it is declared. A range says what a
// robot can use: a duty in percent, a speed above none, a period of a second or more, a wait of
// none or more (up to a day), a level in percent with -1 and 101 for "never"; an integer without
// one is held to the 32 bits its member keeps. No setting is read again while the node runs:
// the record is filled at each configuration.
const common_util::SettingTable<ParamManager> & ParamManager::Settings()
{
  // SETTING makes the parameter name from the member's spelling: heart_beat_sec becomes
  // Rows::Int32("heart_beat_sec", &ParamManager::heart_beat_sec, 10, kPeriodSecondsRange).
  // Renaming a member, or tidying the spelling of one such as procter_inpalce_check, therefore
  // renames the parameter, and a configuration that uses the old name no longer reaches it. The
  // names with dots are written out by hand, since no C++ member can carry them. A braced default
  // such as {1, 2, 3} is split at its commas by the preprocessor and joined again by __VA_ARGS__.
  // The second list holds the pairs: lower member, higher member, and the reason they must stay in
  // that order.
  static const common_util::SettingTable<ParamManager> table{kErrorParameterOutOfRange, {
    SETTING(Int32, sweep_task_self_clean_in_work_timeout, 120, kPeriodSecondsRange),
    SETTING(Int32, water_uptake_vacuum_key, 50, kPercentRange),
    SETTING(Int32, pause_water_uptake_timeout, 15, kPeriodSecondsRange),
    SETTING(Single, water_uptake_speed, 0.3f, kSpeedFactorRange),
    SETTING(Int32, scraper_fan_water_uptake_timeout, 15, kWaitWholeSecondsRange),
    SETTING(Int32, fan_water_uptake_timeout, 5, kWaitWholeSecondsRange),
    SETTING(Int32, power_need_threshold, 80, kPercentRange),
    SETTING(Int32, out_base_station_time, 36, kWaitWholeSecondsRange),
    SETTING(Single, self_clean_in_work_speed, 0.3f, kSpeedFactorRange),
    SETTING(Int32, soft_edge_swp, 50, kPercentRange),
    SETTING(Int32, soft_main_swp, 30, kPercentRange),
    SETTING(Int32, soft_squeegee_fan, 20, kPercentRange),
    SETTING(Int32, soft_roll_mop, 30, kPercentRange),
    SETTING(Int32, soft_mop_pump, 15, kPercentRange),
    SETTING(Int32, soft_dust_tank_fan, 70, kPercentRange),
    SETTING(Int32, standard_edge_swp, 60, kPercentRange),
    SETTING(Int32, standard_main_swp, 40, kPercentRange),
    SETTING(Int32, standard_squeegee_fan, 30, kPercentRange),
    SETTING(Int32, standard_roll_mop, 40, kPercentRange),
    SETTING(Int32, standard_mop_pump, 20, kPercentRange),
    SETTING(Int32, standard_dust_tank_fan, 80, kPercentRange),
    SETTING(Int32, strong_edge_brush, 70, kPercentRange),
    SETTING(Int32, strong_main_swp, 50, kPercentRange),
    SETTING(Int32, strong_squeegee_fan, 50, kPercentRange),
    SETTING(Int32, strong_roll_mop, 50, kPercentRange),
    SETTING(Int32, strong_mop_pump, 30, kPercentRange),
    SETTING(Int32, strong_dust_tank_fan, 100, kPercentRange),
    SETTING(Int32, dust_collection_times, 2, kRetryCountRange),
    SETTING(Int32, clean_time_sec, 120, kRequestedWorkSeconds),
    SETTING(Int32, dry_time_sec, 60, kRequestedWorkSeconds),
    SETTING(Int32, warm_dry_time_sec, 120, kRequestedWorkSeconds),
    SETTING(Int32, heart_beat_sec, 10, kPeriodSecondsRange),
    SETTING(Int32, patient_time_sec, 20, kWaitWholeSecondsRange),
    SETTING(Int32, conn_timeout_sec, 10, kWaitWholeSecondsRange),
    SETTING(Int32, dirty_tank_empty_threshold, -1, kLevelThresholdRange),
    SETTING(Int32, dirty_tank_empty_timeout_sec, 120, kPeriodSecondsRange),
    SETTING(Int32, dust_box_empty_threshold, -1, kLevelThresholdRange),
    SETTING(Int32, dust_box_empty_waiting_time_sec, 0, kWaitWholeSecondsRange),
    SETTING(Int32, dust_box_empty_timeout_sec, 60, kPeriodSecondsRange),
    SETTING(Int32, clean_tank_enough_threshold, 101, kLevelThresholdRange),
    SETTING(Int32, clean_tank_enough_timeout_sec, 20, kPeriodSecondsRange),
    SETTING(Int32, change_threshold, 80, kPercentRange),
    SETTING(Int32, clean_tank_need_threshold, 101, kLevelThresholdRange),
    SETTING(Int32, clean_tank_need_timeout_sec, 20, kPeriodSecondsRange),
    SETTING(Int32, change_threshold_can_be_preempt, 40, kPercentRange),
    SETTING(Int32, wash_clean_once_time_sec, 40, kRequestedWorkSeconds),
    SETTING(Int32, wash_pause_once_time_sec, 20, kRequestedWorkSeconds),
    SETTING(Flag, mop_smart_rotation_mode, false),
    SETTING(Int32, mop_smart_rotation_wash_sec, 20, kRequestedWorkSeconds),
    SETTING(Int32, mop_smart_rotation_dry_sec, 40, kRequestedWorkSeconds),
    SETTING(Int32, mop_smart_rotation_warm_sec, 20, kRequestedWorkSeconds),
    SETTING(Int32, side_swp_duty_wash, 60, kPercentRange),
    SETTING(Int32, main_swp_duty_wash, 60, kPercentRange),
    SETTING(Int32, roll_mop_duty_wash, 40, kPercentRange),
    SETTING(Int32, side_swp_duty_dry, 60, kPercentRange),
    SETTING(Int32, main_swp_duty_dry, 60, kPercentRange),
    SETTING(Int32, roll_mop_duty_dry, 40, kPercentRange),
    SETTING(Int32, roll_mop_duty_warm, 40, kPercentRange),
    SETTING(Int32, dust_cover_rod_duty, 60, kPercentRange),
    SETTING(Int32, dust_collection_duty, 64, kPercentRange),
    SETTING(Int32, dirty_tank_switch_duty, 100, kPercentRange),
    SETTING(Int32, tank_clean_pump_duty, 30, kPercentRange),
    SETTING(Word, collect_dust_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, sewage_pump_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, clean_pump_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, heating_fan_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, heating_wire_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, charging_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, water_no_limit_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, watering_action_mode, param_default::action_mode, kActionModes),
    SETTING(Word, ultra_clean_action_mode, param_default::action_mode, kActionModes),
    SETTING(Int32, align_retry_times, 3, kRetryCountRange),
    SETTING(Flag, motor_off_in_station, false),
    SETTING(Int32, disinfectant, 0, kDoseRange),
    SETTING(Real, clean_need_water_pre_min, 1.5, kWaterPerMinuteRange),
    SETTING(Int32, milligram_per_tablet, 500, kTabletMilligramsRange),
    SETTING(Int32, robot_water_tank_volume_liters, 16, kTankLitersRange),
    SETTING(Int32, need_water_volume, 0, kTankLitersRange),
    SETTING(Text, station_id, param_default::station_id),
    SETTING(Int32, time_disinfection, 5, kWaitWholeSecondsRange),
    SETTING(Flag, station_task_after_sweep, false),
    SETTING(Flag, final_deep_self_clean_do_not_out, true),
    SETTING(Int32, take_elevator_retry_times, 3, kRetryCountRange),
    SETTING(Int32, take_elevator_retry_wait_time, 20, kWaitWholeSecondsRange),
    SETTING(Int32, take_elevator_relocation_timeout, 30, kPeriodSecondsRange),
    SETTING(Int32, lift_count_times_, 3, kRetryCountRange),
    SETTING(Int32, get_lift_status_freq, 2, kPeriodSecondsRange),
    SETTING(Int32, open_door_time, 30, kWaitWholeSecondsRange),
    SETTING(Int32, open_door_freq, 3, kPeriodSecondsRange),
    SETTING(Int32, take_lift_wait_switch_map_time, 1, kWaitWholeSecondsRange),
    SETTING(Int32, reorder_lift_when_stay_floor_time, 20, kWaitWholeSecondsRange),
    SETTING(Int32, lift_system_timeout, 90, kPeriodSecondsRange),
    SETTING(Int32, prepare_water_timeout_sec, 1800, kPeriodSecondsRange),
    Rows::Text("ApiServer.Addr.Url", &ParamManager::ApiServer_Addr_Url,
      param_default::ApiServer_Addr_Url),
    SETTING(Text, base_station_manager_server_certificates_path,
      param_default::base_station_manager_server_certificates_path),
    SETTING(Int32, station_switch_water_thread, 0, kLevelThresholdRange),
    SETTING(Int32, clean_tank_pump_over_time, 20, kWaitWholeSecondsRange),
    SETTING(Int32, dirty_tank_pump_over_time, 20, kWaitWholeSecondsRange),
    SETTING(Int32, clean_tank_replace_timeout_sec, 300, kPeriodSecondsRange),
    SETTING(Flag, use_base_station_schedule, false),
    SETTING(Flag, site_services_allow_insecure, false),
    SETTING(Text, task_manage_server_address, param_default::task_manage_server_address),
    SETTING(Text, bs_map, param_default::bs_map),
    SETTING(Int32, lift_lack_info_reorder_space, 120, kWaitWholeSecondsRange),
    SETTING(Single, access_lift_speed, 0.8f, kSpeedFactorRange),
    SETTING(Int32, roll_direct_mode, 0, kIntSwitchRange),
    SETTING(Int32, max_mqtt_interval_time, 15, kPeriodSecondsRange),
    SETTING(Int32, max_mqtt_delay_time, 180, kPeriodSecondsRange),
    SETTING(Int32, sweep_task_mop_water_accumulation_threshold, 100, kWaterCountRange),
    SETTING(Int32, dustbin_work_time_threshold, 9600, kWorkSecondsRange),
    SETTING(Int32, threshold_determining_location_lost_in_task, 2, kJudgeSecondsRange),
    SETTING(Int32, water_uptake_go_trans_point_time, 30, kWaitWholeSecondsRange),
    SETTING(Int32, water_uptake_scan_trans_point_time, 30, kWaitWholeSecondsRange),
    SETTING(Real, stop_pump_in_sweep_task_area, 20.0, kAreaRange),
    SETTING(Int32, water_uptake_first_nav_model, 300, kGoalModeRange),
    SETTING(Int32, water_uptake_time, 150, kWaitWholeSecondsRange),
    SETTING(Int32, insert_self_clean_charge_threshold, 50, kPercentRange),
    SETTING(Flag, insert_self_clean_charge_switch, true),
    Rows::Text("MqttServer.Addr.Url", &ParamManager::MqttServer_Addr_Url,
      param_default::MqttServer_Addr_Url),
    SETTING(Int32, water_uptake_dust_fan_vacuum, 50, kPercentRange),
    SETTING(Int32, station_task_supply_water_threshold, 60, kLevelThresholdRange),
    SETTING(Int32, station_task_over_close_procter_timeout, 120, kPeriodSecondsRange),
    Rows::IntList("error_code_list", &ParamManager::error_code_list),
    SETTING(Int32, out_station_wait_location_stable_time, 5, kWaitWholeSecondsRange),
    SETTING(Int32, entry_lift_failed_warn_threshold, 3, kRetryCountRange),
    SETTING(Int32, try_wake_up_space, 20, kPeriodSecondsRange),
    SETTING(Int32, stop_water_time_down_threshold, 60, kWaitWholeSecondsRange),
    SETTING(Int32, stop_water_time_up_threshold, 150, kWaitWholeSecondsRange),
    SETTING(Int32, can_water_uptake_threshold_time, 25, kWaitWholeSecondsRange),
    SETTING(Int32, trig_advance_stop_water_time, 150, kWaitWholeSecondsRange),
    SETTING(Int32, station_renew_threshold, 120, kPeriodSecondsRange),
    SETTING(Flag, task_center_simulation_flag, true),
    SETTING(Flag, start_procter_flag, false),
    SETTING(Single, advance_dis_return_preempted_path, 0.7f, kGoalDistanceRange),
    SETTING(Single, sweep_path_extend_dis, 0.15f, kGoalDistanceRange),
    SETTING(Single, reliable_detected_dis_metric, 1.3f, kGoalDistanceRange),
    SETTING(Single, keep_reliable_best_work_pose_dis_metric, 1.0f, kGoalDistanceRange),
    SETTING(Single, patrol_clean_region_min_x_, 1.3f, kPlaneOffsetRange),
    SETTING(Single, patrol_clean_region_max_x_, 1.3f, kPlaneOffsetRange),
    SETTING(Single, patrol_clean_region_min_y_, 1.3f, kPlaneOffsetRange),
    SETTING(Single, patrol_clean_region_max_y_, 1.3f, kPlaneOffsetRange),
    SETTING(Flag, enable_region_filter_flag, false),
    SETTING(Single, task_center_depart_dis_metric, 0.73f, kGoalDistanceRange),
    SETTING(Single, precise_arrive_stage_cycle_time, 1.0f, kWaitSecondsRange),
    SETTING(Single, base_waste_reliable_adjust_metric, 0.4f, kPlaneOffsetRange),
    SETTING(Flag, central_cleaning_waste_handle_flag, false),
    SETTING(Single, central_clean_need_depart_dis_metric, 0.2f, kGoalDistanceRange),
    SETTING(Single, central_clean_start_index_factor, 0.6f, kShareRange),
    SETTING(Int32, waste_pose_array_timer_rate_ms, 1000, kTimerMillisecondsRange),
    SETTING(Topic, marker_array_topic, param_default::marker_array_topic),
    SETTING(Topic, waste_pose_array_topic, param_default::waste_pose_array_topic),
    SETTING(Topic, best_work_pose_array_topic, param_default::best_work_pose_array_topic),
    SETTING(Topic, cur_target_best_work_pose_topic, param_default::cur_target_best_work_pose_topic),
    SETTING(Single, marker_scale, 0.4f, kRegionSideRange),
    SETTING(Int32List, exception_code_array, {1, 2, 3}),
    SETTING(Single, pid_nav_timeout, 30.0f, kTimeLimitSecondsRange),
    SETTING(Int32, static_path_space_point_num, 2000, kPathPointCountRange),
    SETTING(Real, polygon_overlap_judge_threshold, 0.8, kShareRange),
    SETTING(Real, polygon_coverage_judge_threshold, 0.5, kShareRange),
    SETTING(Int32, reduce_water_cool_down_time, 1, kWaitWholeSecondsRange),
    SETTING(Real, reduce_water_line_velocity_threshold, 0.2, kSpeedThresholdRange),
    SETTING(Int32, reduce_mop_pump, 10, kPercentRange),
    SETTING(Int32, lift_renew_time, 120, kPeriodSecondsRange),
    SETTING(Int32, req_lift_space, 10, kPeriodSecondsRange),
    SETTING(Int32, get_lift_dev_info_interval, 1, kPeriodSecondsRange),
    SETTING(IntFlag, lift_assign_point_logic_switch, 1),
    SETTING(Int32, stop_water_roller_cool_down_time, 1, kWaitWholeSecondsRange),
    SETTING(Real, stop_water_roller_line_velocity_threshold, 0.05, kSpeedThresholdRange),
    SETTING(Single, slowly_clean_mode_speed, 0.8f, kDriveSpeedRange),
    SETTING(Single, standard_clean_mode_speed, 1.0f, kDriveSpeedRange),
    SETTING(Single, quickly_clean_mode_speed, 1.0f, kDriveSpeedRange),
    SETTING(Int32, slowly_clean_modde_path_overlap_distance, 20, kPathOverlapRange),
    SETTING(Int32, standard_clean_mode_path_overlap_distance, 20, kPathOverlapRange),
    SETTING(Int32, quickly_clean_mode_path_overlap_distance, 10, kPathOverlapRange),
    SETTING(Int32, default_sweep_path_width, 50, kPathWidthRange),
    SETTING(Int32, mop_sweep_path_width, 70, kPathWidthRange),
    SETTING(Int32, ultra_clean_delay_time, 10, kWaitWholeSecondsRange),
    SETTING(Int32, ultra_clean_over_squeegee_fan, 100, kPercentRange),
    SETTING(Single, out_station_move_dis, 0.5f, kGoalDistanceRange),
    SETTING(Int32, ultra_clean_over_water_uptake_time, 30, kWaitWholeSecondsRange),
    SETTING(Int32, cloud_comunication_delay, 90, kPeriodSecondsRange),
    SETTING(Int32, procter_inplace_check_interval, 1, kPeriodSecondsRange),
    SETTING(Int32, procter_inplace_check_data_valid_time, 2, kPeriodSecondsRange),
    SETTING(Flag, procter_inpalce_check, true),
    SETTING(Int32, procter_inplace_data_lost_time, 5, kPeriodSecondsRange),
    SETTING(Int32, procter_place_check_interval, 1, kPeriodSecondsRange),
    SETTING(Flag, procter_place_check_switch, true),
    SETTING(Int32, squeegee_current_low_value, 2000, kMotorCurrentRange),
    SETTING(Int32, squeegee_current_low_duration, 3, kJudgeSecondsRange),
    SETTING(Flag, dirty_tank_check_switch, true),
    SETTING(Flag, current_check_switch, true),
    SETTING(Int32, main_brush_current_low_value, 100, kMotorCurrentRange),
    SETTING(Int32, main_brush_current_low_duration, 5, kJudgeSecondsRange),
    SETTING(Int32, roller_current_low_value, 500, kMotorCurrentRange),
    SETTING(Int32, roller_current_low_duration, 3, kJudgeSecondsRange),
    SETTING(Int64, procter_place_unnormal_judge_time, 2, kJudgeSecondsRange),
    SETTING(Int64, fan_pressure_judge_duration, 3, kJudgeSecondsRange),
    SETTING(Int32, fan_pressure_low_threshold, 1000, kFanPressureRange),
    SETTING(Int32, fan_pressure_high_threshold, 4000, kFanPressureRange),
    SETTING(Flag, fan_pressure_check_switch, true),
    // The waste manager's, copied from the record when it is made and at each configuration.
    SETTING(Real, waste_manager_region_width, 1.5f, kRegionSideRange),
    SETTING(Real, waste_manager_region_length, 3.0f, kRegionSideRange),
    SETTING(Real, adjacent_waste_dis_threshold, 0.2f, kGoalDistanceRange),
    SETTING(Real, need_depart_dis_metric, 0.5f, kGoalDistanceRange),
    SETTING(Real, grasp_clear_rect_center_x_wrt_base_front_, 0.5f, kPlaneOffsetRange),
    SETTING(Real, missing_waste_rect_width, 0.7f, kRegionSideRange),
    SETTING(Single, rect_buffer_length, 0.6f, kGoalDistanceRange),
    SETTING(Single, corner_rect_length_diff, 0.5f, kPlaneOffsetRange),
    SETTING(Single, corner_angle_diff_metric, 60.0f, kAngleDegreesRange),
    SETTING(Single, depart_now_max_dis_metric, 1.35f, kGoalDistanceRange),
    SETTING(Single, after_corner_advanced_dis, 1.0f, kGoalDistanceRange),
    SETTING(Single, central_clean_handle_region_w, 0.2f, kRegionSideRange),
    SETTING(Single, central_clean_handle_region_h, 1.0f, kRegionSideRange),
    SETTING(Single, central_clean_depart_region_w, 0.35f, kRegionSideRange),
    SETTING(Single, central_clean_depart_region_h, 1.2f, kRegionSideRange),
    SETTING(Int32, best_poses_service_timeout_milliseconds, 200, kWaitMillisecondsRange),
    SETTING(Real, best_detection_dis_wrt_base_metric, 1.3f, kGoalDistanceRange),
    SETTING(Real, waste_within_path_metric, 0.3f, kGoalDistanceRange),
    SETTING(Real, grasp_clear_rect_width_wrt_base, 0.5f, kRegionSideRange),
    SETTING(Real, grasp_clear_rect_length_wrt_base, 0.5f, kRegionSideRange),
    SETTING(Single, chair_waste_best_detection_dis_wrt_base_metric, 1.2f, kGoalDistanceRange),
  }, {
    // The lines publish once a heartbeat, and the station link's watchdog takes a publishing gap
    // of max_mqtt_interval_time or more (in whole seconds) for an interrupted link, leaving the
    // station's silence unjudged: a gap not above the heartbeat switches the watchdog off.
    {&ParamManager::heart_beat_sec, &ParamManager::max_mqtt_interval_time,
      "the station watchdog would take every heartbeat for an interrupted link"},
    // The station answers the robot's requests, so its silence between two heartbeats lasts one
    // heartbeat; a silence above max_mqtt_delay_time is taken for a lost link.
    {&ParamManager::heart_beat_sec, &ParamManager::max_mqtt_delay_time,
      "the station watchdog would take a sound link for a lost one"},
    // The fan-pressure checkers raise a pressure below the low bound and one above the high:
    // with the low bound not below the high, one of them raises every pressure.
    {&ParamManager::fan_pressure_low_threshold, &ParamManager::fan_pressure_high_threshold,
      "a fan pressure checker would raise every pressure"},
    // The planner lays a sweep's rows one path width apart less the overlap: an overlap as wide
    // as the path, or wider, leaves no step between two rows. A clean mode's overlap stays below
    // both widths, the mopping one and the other, since either may go with it.
    {&ParamManager::slowly_clean_modde_path_overlap_distance,
      &ParamManager::default_sweep_path_width, kOverlapNotBelowWidth},
    {&ParamManager::slowly_clean_modde_path_overlap_distance,
      &ParamManager::mop_sweep_path_width, kOverlapNotBelowWidth},
    {&ParamManager::standard_clean_mode_path_overlap_distance,
      &ParamManager::default_sweep_path_width, kOverlapNotBelowWidth},
    {&ParamManager::standard_clean_mode_path_overlap_distance,
      &ParamManager::mop_sweep_path_width, kOverlapNotBelowWidth},
    {&ParamManager::quickly_clean_mode_path_overlap_distance,
      &ParamManager::default_sweep_path_width, kOverlapNotBelowWidth},
    {&ParamManager::quickly_clean_mode_path_overlap_distance,
      &ParamManager::mop_sweep_path_width, kOverlapNotBelowWidth},
  }};
  // The defaults keep every pair in order, and a changed default has to keep it too: the heartbeat
  // of 10 is below 15 and 180, the low pressure of 1000 is below 4000, and the overlaps of 20, 20
  // and 10 are below the widths of 50 and 70. The table is built on the first call and stays until
  // the program ends, so the reference may be kept. It holds pointers to members, not to one
  // record, which lets a single table serve the defaults and each configured record alike.
  return table;
}

#undef SETTING

// Only the node is kept here; no parameter is declared or read, so the settings are not the node's
// until DeclareParameters has run. The node may be null for a record that just carries the
// defaults, as in Defaults(), but such a record must not be given to DeclareParameters, which
// dereferences node_ at once.
ParamManager::ParamManager(std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node)
: node_(std::move(node))
{
}

// Gives the defaults of the table without a node, for code that needs settings before or apart
// from a configuration. The values come from the same rows that DeclareParameters loads with, so
// the two cannot drift apart when a default is changed. Nothing set on a node shows up here: with
// heart_beat_sec configured as 12, this record still says 10.
std::shared_ptr<const ParamManager> ParamManager::Defaults()
{
  // The lambda is called on the spot, so the whole filling is part of the static's initialisation.
  // The language runs that once, and makes other threads wait for it on a first call made at the
  // same time, so nobody sees a half-filled record. Were it to throw, the static would stay
  // uninitialised and the next call would try again.
  static const std::shared_ptr<const ParamManager> defaults = [] {
      // Made without const so that the next steps can write to it. The null node is enough,
      // because filling from the table's defaults is given the record alone.
      auto record = std::make_shared<ParamManager>(nullptr);
      // This has to come before the derived distance below, which reads a member that this call
      // fills.
      Settings().KeepDefaults(*record);
      // The table has no row for dynamic_advance_dis, so filling the record leaves it out and it
      // must be set by hand. It starts equal to the fixed distance, 0.7 by default.
      // DeclareParameters repeats this step for a loaded record; a further derived value would
      // need its line in both places.
      record->dynamic_advance_dis = record->advance_dis_return_preempted_path;
      // The pointer turns into one to const as it initialises the static, and the writable one
      // ends with the lambda. From then on the record can be shared between threads without a
      // lock, since nobody holds a handle that changes it.
      return record;
    }();
  // Every caller gets a pointer to the same record, not a copy of the settings, so a caller that
  // wants to alter a value has to copy the record first. The returned pointer shares ownership and
  // may be kept.
  return defaults;
}

// Fills this record from the node in three steps whose order matters: the check is put in place,
// the settings are loaded, and the derived distance is set from what was loaded. A caller that
// already holds a registered check passes it in, and it is kept as it is instead of a second one
// being added; with an empty one, a new check is registered here. The handle must stay in
// ranged_settings_check_, because rclcpp holds such callbacks weakly and the check would end with
// its last handle.
void ParamManager::DeclareParameters(SettingsCheck check)
{
  // A reference to the node itself, so the callback below captures neither this record nor node_.
  // The callback can outlive this record when its handle is passed on to the next one, and a
  // captured this would then point to a record that is gone. The node is there whenever the
  // callback runs, since it is the node that calls it.
  Node & node = *node_;
  // Every declaration and every later set is checked against the table; the check reads the
  // node only, since a record replaced by a later configuration may go while a set is checked.
  ranged_settings_check_ = check ? std::move(check) : node.add_on_set_parameters_callback(
    [&node](const std::vector<rclcpp::Parameter> & parameters) {
      // The vector carries just the parameters of the one set being made, while a pair rule may
      // need a value that is not among them. When heart_beat_sec arrives alone as 15, it can be
      // seen to break its pair with a max_mqtt_interval_time of 15 only by looking that up in the
      // node. The result goes back to rclcpp, which applies the set only if it is reported
      // successful. The table is fetched at each call, and being static it needs no owner.
      return Settings().CheckSet(node, parameters);
    });
  // Comes after the check is registered, because rclcpp passes a declared parameter's initial
  // value through the callbacks present at that moment; loaded first, the values given at launch
  // would not go through it. An exception from here is not caught and goes to the caller, with the
  // derived distance below not yet set, so a record whose loading threw should not be put to use.
  Settings().LoadOrThrow(node, *this);
  // Taken from the loaded value, not from the default: a configured 0.9 gives 0.9 here, where
  // Defaults() has 0.7. Set before the load, it would copy whatever the member held earlier. Each
  // call also puts dynamic_advance_dis back to the configured distance, whatever it had been
  // changed to since.
  dynamic_advance_dis = advance_dis_return_preempted_path;
}

}  // namespace task_center
