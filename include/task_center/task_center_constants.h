#ifndef TASK_CENTER_TASK_CENTER_CONSTANTS_H
#define TASK_CENTER_TASK_CENTER_CONSTANTS_H

#include <cstdint>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "map_files/map_paths.h"

namespace task_center
{

inline const std::string kTaskCenterNodeName = "task_center";

// Topics the task center publishes on.
// How long a call waits for its server to appear, in milliseconds.
constexpr int64_t kServerWaitMs = 1000;

namespace pub_topic
{
inline const std::string cmd_vel = "cmd_vel";
inline const std::string fsm_status = "fsm_status";
inline const std::string taskid_and_mapid = "taskid_and_mapid";
inline const std::string localization_map_and_pose = "localization_map_and_pose";
inline const std::string align_request = "align_request";
inline const std::string robot_event = "robot_event";
inline const std::string clean_zone_status = "clean_zone_status";
inline const std::string exception_handle = "exception_handle";
inline const std::string task_progress = "task_progress";
}  // namespace pub_topic

// MapDirectory and HistoryMapFile live with the map-file readers (map_files/map_paths.h).
inline const std::string MappingConfigDirectory =
  "/opt/ros/humble/share/velkaron_mapping_ros/configuration_files";
inline const std::string MappingConfigFile = "mapping_lite.lua";

// Shared format objects: take a copy, feed it (received, expected) and call str().
inline const boost::format IllegalModelFormat("Input modelID %d illegal, shoule be %d");
inline const boost::format UnsupportedCmdFormat("ModelId %d unsupport CMD %d");

// Parameter names of the node "task_center".
namespace param
{
inline const std::string sweep_task_self_clean_in_work_timeout = "sweep_task_self_clean_in_work_timeout";
inline const std::string water_uptake_vacuum_key = "water_uptake_vacuum_key";
inline const std::string pause_water_uptake_timeout = "pause_water_uptake_timeout";
inline const std::string water_uptake_speed = "water_uptake_speed";
inline const std::string scraper_fan_water_uptake_timeout = "scraper_fan_water_uptake_timeout";
inline const std::string fan_water_uptake_timeout = "fan_water_uptake_timeout";
inline const std::string power_need_threshold = "power_need_threshold";
inline const std::string out_base_station_time = "out_base_station_time";
inline const std::string soft_edge_swp = "soft_edge_swp";
inline const std::string soft_main_swp = "soft_main_swp";
inline const std::string soft_squeegee_fan = "soft_squeegee_fan";
inline const std::string soft_dust_tank_fan = "soft_dust_tank_fan";
inline const std::string soft_roll_mop = "soft_roll_mop";
inline const std::string soft_mop_pump = "soft_mop_pump";
inline const std::string standard_edge_swp = "standard_edge_swp";
inline const std::string standard_main_swp = "standard_main_swp";
inline const std::string standard_squeegee_fan = "standard_squeegee_fan";
inline const std::string standard_dust_tank_fan = "standard_dust_tank_fan";
inline const std::string standard_roll_mop = "standard_roll_mop";
inline const std::string standard_mop_pump = "standard_mop_pump";
inline const std::string strong_edge_brush = "strong_edge_brush";
inline const std::string strong_main_swp = "strong_main_swp";
inline const std::string strong_squeegee_fan = "strong_squeegee_fan";
inline const std::string strong_dust_tank_fan = "strong_dust_tank_fan";
inline const std::string strong_roll_mop = "strong_roll_mop";
inline const std::string strong_mop_pump = "strong_mop_pump";
inline const std::string dust_collection_times = "dust_collection_times";
inline const std::string dry_time_sec = "dry_time_sec";
inline const std::string warm_dry_time_sec = "warm_dry_time_sec";
inline const std::string heart_beat_sec = "heart_beat_sec";
inline const std::string patient_time_sec = "patient_time_sec";
inline const std::string conn_timeout_sec = "conn_timeout_sec";
inline const std::string dirty_tank_empty_threshold = "dirty_tank_empty_threshold";
inline const std::string dirty_tank_empty_timeout_sec = "dirty_tank_empty_timeout_sec";
inline const std::string dust_box_empty_threshold = "dust_box_empty_threshold";
inline const std::string dust_box_empty_timeout_sec = "dust_box_empty_timeout_sec";
inline const std::string clean_tank_enough_threshold = "clean_tank_enough_threshold";
inline const std::string clean_tank_enough_timeout_sec = "clean_tank_enough_timeout_sec";
inline const std::string change_threshold = "change_threshold";
inline const std::string clean_tank_need_threshold = "clean_tank_need_threshold";
inline const std::string clean_tank_need_timeout_sec = "clean_tank_need_timeout_sec";
inline const std::string change_threshold_can_be_preempt = "change_threshold_can_be_preempt";
inline const std::string side_swp_duty_wash = "side_swp_duty_wash";
inline const std::string main_swp_duty_wash = "main_swp_duty_wash";
inline const std::string roll_mop_duty_wash = "roll_mop_duty_wash";
inline const std::string side_swp_duty_dry = "side_swp_duty_dry";
inline const std::string main_swp_duty_dry = "main_swp_duty_dry";
inline const std::string roll_mop_duty_dry = "roll_mop_duty_dry";
inline const std::string roll_mop_duty_warm = "roll_mop_duty_warm";
inline const std::string dust_cover_rod_duty = "dust_cover_rod_duty";
inline const std::string dirty_tank_switch_duty = "dirty_tank_switch_duty";
inline const std::string tank_clean_pump_duty = "tank_clean_pump_duty";
inline const std::string align_retry_times = "align_retry_times";
inline const std::string motor_off_in_station = "motor_off_in_station";
inline const std::string disinfectant = "disinfectant";
inline const std::string need_water_volume = "need_water_volume";
inline const std::string station_id = "station_id";
inline const std::string time_disinfection = "time_disinfection";
inline const std::string self_clean_in_work_speed = "self_clean_in_work_speed";
inline const std::string take_elevator_retry_times = "take_elevator_retry_times";
inline const std::string take_elevator_relocation_timeout = "take_elevator_relocation_timeout";
inline const std::string take_elevator_retry_wait_time = "take_elevator_retry_wait_time";
inline const std::string lift_count_times_ = "lift_count_times_";
inline const std::string get_lift_status_freq = "get_lift_status_freq";
inline const std::string open_door_time = "open_door_time";
inline const std::string open_door_freq = "open_door_freq";
inline const std::string take_lift_wait_switch_map_time = "take_lift_wait_switch_map_time";
inline const std::string reorder_lift_when_stay_floor_time = "reorder_lift_when_stay_floor_time";
inline const std::string lift_system_timeout = "lift_system_timeout";
inline const std::string ApiServer_Addr_Url = "ApiServer.Addr.Url";
inline const std::string base_station_manager_server_certificates_path = "base_station_manager_server_certificates_path";
inline const std::string clean_tank_pump_over_time = "clean_tank_pump_over_time";
inline const std::string dirty_tank_pump_over_time = "dirty_tank_pump_over_time";
inline const std::string clean_tank_replace_timeout_sec = "clean_tank_replace_timeout_sec";
inline const std::string use_base_station_schedule = "use_base_station_schedule";
// Plain-text channels to the site services, only when no certificate file can be read.
inline const std::string site_services_allow_insecure = "site_services_allow_insecure";
inline const std::string clean_time_sec = "clean_time_sec";
inline const std::string station_task_after_sweep = "station_task_after_sweep";
inline const std::string final_deep_self_clean_do_not_out = "final_deep_self_clean_do_not_out";
inline const std::string station_switch_water_thread = "station_switch_water_thread";
inline const std::string clean_need_water_pre_min = "clean_need_water_pre_min";
inline const std::string milligram_per_tablet = "milligram_per_tablet";
inline const std::string robot_water_tank_volume_liters = "robot_water_tank_volume_liters";
inline const std::string collect_dust_action_mode = "collect_dust_action_mode";
inline const std::string sewage_pump_action_mode = "sewage_pump_action_mode";
inline const std::string clean_pump_action_mode = "clean_pump_action_mode";
inline const std::string heating_fan_action_mode = "heating_fan_action_mode";
inline const std::string heating_wire_action_mode = "heating_wire_action_mode";
inline const std::string charging_action_mode = "charging_action_mode";
inline const std::string water_no_limit_action_mode = "water_no_limit_action_mode";
inline const std::string watering_action_mode = "watering_action_mode";
inline const std::string dust_collection_duty = "dust_collection_duty";
inline const std::string wash_clean_once_time_sec = "wash_clean_once_time_sec";
inline const std::string wash_pause_once_time_sec = "wash_pause_once_time_sec";
inline const std::string mop_smart_rotation_mode = "mop_smart_rotation_mode";
inline const std::string mop_smart_rotation_wash_sec = "mop_smart_rotation_wash_sec";
inline const std::string mop_smart_rotation_dry_sec = "mop_smart_rotation_dry_sec";
inline const std::string mop_smart_rotation_warm_sec = "mop_smart_rotation_warm_sec";
inline const std::string dust_box_empty_waiting_time_sec = "dust_box_empty_waiting_time_sec";
inline const std::string prepare_water_timeout_sec = "prepare_water_timeout_sec";
inline const std::string task_manage_server_address = "task_manage_server_address";
inline const std::string bs_map = "bs_map";
inline const std::string lift_lack_info_reorder_space = "lift_lack_info_reorder_space";
inline const std::string task_center_simulation_flag = "task_center_simulation_flag";
inline const std::string start_procter_flag = "start_procter_flag";
inline const std::string static_path_space_point_num = "static_path_space_point_num";
inline const std::string access_lift_speed = "access_lift_speed";
inline const std::string roll_direct_mode = "roll_direct_mode";
inline const std::string max_mqtt_interval_time = "max_mqtt_interval_time";
inline const std::string max_mqtt_delay_time = "max_mqtt_delay_time";
inline const std::string sweep_task_mop_water_accumulation_threshold = "sweep_task_mop_water_accumulation_threshold";
inline const std::string dustbin_work_time_threshold = "dustbin_work_time_threshold";
inline const std::string threshold_determining_location_lost_in_task = "threshold_determining_location_lost_in_task";
inline const std::string water_uptake_go_trans_point_time = "water_uptake_go_trans_point_time";
inline const std::string water_uptake_scan_trans_point_time = "water_uptake_scan_trans_point_time";
inline const std::string stop_pump_in_sweep_task_area = "stop_pump_in_sweep_task_area";
inline const std::string water_uptake_first_nav_model = "water_uptake_first_nav_model";
inline const std::string water_uptake_time = "water_uptake_time";
inline const std::string insert_self_clean_charge_threshold = "insert_self_clean_charge_threshold";
inline const std::string insert_self_clean_charge_switch = "insert_self_clean_charge_switch";
inline const std::string MqttServer_Addr_Url = "MqttServer.Addr.Url";
inline const std::string water_uptake_dust_fan_vacuum = "water_uptake_dust_fan_vacuum";
inline const std::string station_task_supply_water_threshold = "station_task_supply_water_threshold";
inline const std::string station_task_over_close_procter_timeout = "station_task_over_close_procter_timeout";
inline const std::string error_code_list = "error_code_list";
inline const std::string out_station_wait_location_stable_time = "out_station_wait_location_stable_time";
inline const std::string entry_lift_failed_warn_threshold = "entry_lift_failed_warn_threshold";
inline const std::string try_wake_up_space = "try_wake_up_space";
inline const std::string stop_water_time_up_threshold = "stop_water_time_up_threshold";
inline const std::string stop_water_time_down_threshold = "stop_water_time_down_threshold";
inline const std::string can_water_uptake_threshold_time = "can_water_uptake_threshold_time";
inline const std::string trig_advance_stop_water_time = "trig_advance_stop_water_time";
inline const std::string station_renew_threshold = "station_renew_threshold";
inline const std::string polygon_coverage_judge_threshold = "polygon_coverage_judge_threshold";
inline const std::string polygon_overlap_judge_threshold = "polygon_overlap_judge_threshold";
inline const std::string reduce_water_cool_down_time = "reduce_water_cool_down_time";
inline const std::string reduce_water_line_velocity_threshold = "reduce_water_line_velocity_threshold";
inline const std::string reduce_mop_pump = "reduce_mop_pump";
inline const std::string lift_renew_time = "lift_renew_time";
inline const std::string req_lift_space = "req_lift_space";
inline const std::string lift_assign_point_logic_switch = "lift_assign_point_logic_switch";
inline const std::string stop_water_roller_cool_down_time = "stop_water_roller_cool_down_time";
inline const std::string stop_water_roller_line_velocity_threshold = "stop_water_roller_line_velocity_threshold";
inline const std::string slowly_clean_mode_speed = "slowly_clean_mode_speed";
inline const std::string standard_clean_mode_speed = "standard_clean_mode_speed";
inline const std::string quickly_clean_mode_speed = "quickly_clean_mode_speed";
inline const std::string slowly_clean_modde_path_overlap_distance = "slowly_clean_modde_path_overlap_distance";
inline const std::string standard_clean_mode_path_overlap_distance = "standard_clean_mode_path_overlap_distance";
inline const std::string quickly_clean_mode_path_overlap_distance = "quickly_clean_mode_path_overlap_distance";
inline const std::string ultra_clean_delay_time = "ultra_clean_delay_time";
inline const std::string ultra_clean_over_squeegee_fan = "ultra_clean_over_squeegee_fan";
inline const std::string ultra_clean_action_mode = "ultra_clean_action_mode";
inline const std::string out_station_move_dis = "out_station_move_dis";
inline const std::string ultra_clean_over_water_uptake_time = "ultra_clean_over_water_uptake_time";
inline const std::string cloud_comunication_delay = "cloud_comunication_delay";
inline const std::string procter_inplace_check_interval = "procter_inplace_check_interval";
inline const std::string procter_inplace_check_data_valid_time = "procter_inplace_check_data_valid_time";
inline const std::string procter_inpalce_check = "procter_inpalce_check";
inline const std::string procter_inplace_data_lost_time = "procter_inplace_data_lost_time";
inline const std::string procter_place_check_interval = "procter_place_check_interval";
inline const std::string procter_place_check_switch = "procter_place_check_switch";
inline const std::string default_sweep_path_width = "default_sweep_path_width";
inline const std::string mop_sweep_path_width = "mop_sweep_path_width";
inline const std::string get_lift_dev_info_interval = "get_lift_dev_info_interval";
inline const std::string squeegee_current_low_value = "squeegee_current_low_value";
inline const std::string squeegee_current_low_duration = "squeegee_current_low_duration";
inline const std::string dirty_tank_check_switch = "dirty_tank_check_switch";
inline const std::string current_check_switch = "current_check_switch";
inline const std::string main_brush_current_low_value = "main_brush_current_low_value";
inline const std::string main_brush_current_low_duration = "main_brush_current_low_duration";
inline const std::string roller_current_low_value = "roller_current_low_value";
inline const std::string roller_current_low_duration = "roller_current_low_duration";
inline const std::string procter_place_unnormal_judge_time = "procter_place_unnormal_judge_time";
inline const std::string fan_pressure_judge_duration = "fan_pressure_judge_duration";
inline const std::string fan_pressure_low_threshold = "fan_pressure_low_threshold";
inline const std::string fan_pressure_check_switch = "fan_pressure_check_switch";
inline const std::string fan_pressure_high_threshold = "fan_pressure_high_threshold";

// Every name above: the names fixed at start-up.
inline const std::vector<std::string> Names = {
    "sweep_task_self_clean_in_work_timeout",
    "water_uptake_vacuum_key",
    "pause_water_uptake_timeout",
    "water_uptake_speed",
    "scraper_fan_water_uptake_timeout",
    "fan_water_uptake_timeout",
    "power_need_threshold",
    "out_base_station_time",
    "soft_edge_swp",
    "soft_main_swp",
    "soft_squeegee_fan",
    "soft_dust_tank_fan",
    "soft_roll_mop",
    "soft_mop_pump",
    "standard_edge_swp",
    "standard_main_swp",
    "standard_squeegee_fan",
    "standard_dust_tank_fan",
    "standard_roll_mop",
    "standard_mop_pump",
    "strong_edge_brush",
    "strong_main_swp",
    "strong_squeegee_fan",
    "strong_dust_tank_fan",
    "strong_roll_mop",
    "strong_mop_pump",
    "dust_collection_times",
    "dry_time_sec",
    "warm_dry_time_sec",
    "heart_beat_sec",
    "patient_time_sec",
    "conn_timeout_sec",
    "dirty_tank_empty_threshold",
    "dirty_tank_empty_timeout_sec",
    "dust_box_empty_threshold",
    "dust_box_empty_timeout_sec",
    "clean_tank_enough_threshold",
    "clean_tank_enough_timeout_sec",
    "change_threshold",
    "clean_tank_need_threshold",
    "clean_tank_need_timeout_sec",
    "change_threshold_can_be_preempt",
    "side_swp_duty_wash",
    "main_swp_duty_wash",
    "roll_mop_duty_wash",
    "side_swp_duty_dry",
    "main_swp_duty_dry",
    "roll_mop_duty_dry",
    "roll_mop_duty_warm",
    "dust_cover_rod_duty",
    "dirty_tank_switch_duty",
    "tank_clean_pump_duty",
    "align_retry_times",
    "motor_off_in_station",
    "disinfectant",
    "need_water_volume",
    "station_id",
    "time_disinfection",
    "self_clean_in_work_speed",
    "take_elevator_retry_times",
    "take_elevator_relocation_timeout",
    "take_elevator_retry_wait_time",
    "lift_count_times_",
    "get_lift_status_freq",
    "open_door_time",
    "open_door_freq",
    "take_lift_wait_switch_map_time",
    "reorder_lift_when_stay_floor_time",
    "lift_system_timeout",
    "ApiServer.Addr.Url",
    "base_station_manager_server_certificates_path",
    "clean_tank_pump_over_time",
    "dirty_tank_pump_over_time",
    "clean_tank_replace_timeout_sec",
    "use_base_station_schedule",
    "site_services_allow_insecure",
    "clean_time_sec",
    "station_task_after_sweep",
    "final_deep_self_clean_do_not_out",
    "station_switch_water_thread",
    "clean_need_water_pre_min",
    "milligram_per_tablet",
    "robot_water_tank_volume_liters",
    "collect_dust_action_mode",
    "sewage_pump_action_mode",
    "clean_pump_action_mode",
    "heating_fan_action_mode",
    "heating_wire_action_mode",
    "charging_action_mode",
    "water_no_limit_action_mode",
    "watering_action_mode",
    "dust_collection_duty",
    "wash_clean_once_time_sec",
    "wash_pause_once_time_sec",
    "mop_smart_rotation_mode",
    "mop_smart_rotation_wash_sec",
    "mop_smart_rotation_dry_sec",
    "mop_smart_rotation_warm_sec",
    "dust_box_empty_waiting_time_sec",
    "prepare_water_timeout_sec",
    "task_manage_server_address",
    "bs_map",
    "lift_lack_info_reorder_space",
    "task_center_simulation_flag",
    "start_procter_flag",
    "static_path_space_point_num",
    "access_lift_speed",
    "roll_direct_mode",
    "max_mqtt_interval_time",
    "max_mqtt_delay_time",
    "sweep_task_mop_water_accumulation_threshold",
    "dustbin_work_time_threshold",
    "threshold_determining_location_lost_in_task",
    "water_uptake_go_trans_point_time",
    "water_uptake_scan_trans_point_time",
    "stop_pump_in_sweep_task_area",
    "water_uptake_first_nav_model",
    "water_uptake_time",
    "insert_self_clean_charge_threshold",
    "insert_self_clean_charge_switch",
    "MqttServer.Addr.Url",
    "water_uptake_dust_fan_vacuum",
    "station_task_supply_water_threshold",
    "station_task_over_close_procter_timeout",
    "error_code_list",
    "out_station_wait_location_stable_time",
    "entry_lift_failed_warn_threshold",
    "try_wake_up_space",
    "stop_water_time_up_threshold",
    "stop_water_time_down_threshold",
    "can_water_uptake_threshold_time",
    "trig_advance_stop_water_time",
    "station_renew_threshold",
    "polygon_coverage_judge_threshold",
    "polygon_overlap_judge_threshold",
    "reduce_water_cool_down_time",
    "reduce_water_line_velocity_threshold",
    "reduce_mop_pump",
    "lift_renew_time",
    "req_lift_space",
    "lift_assign_point_logic_switch",
    "stop_water_roller_cool_down_time",
    "stop_water_roller_line_velocity_threshold",
    "slowly_clean_mode_speed",
    "standard_clean_mode_speed",
    "quickly_clean_mode_speed",
    "slowly_clean_modde_path_overlap_distance",
    "standard_clean_mode_path_overlap_distance",
    "quickly_clean_mode_path_overlap_distance",
    "ultra_clean_delay_time",
    "ultra_clean_over_squeegee_fan",
    "ultra_clean_action_mode",
    "out_station_move_dis",
    "ultra_clean_over_water_uptake_time",
    "cloud_comunication_delay",
    "procter_inplace_check_interval",
    "procter_inplace_check_data_valid_time",
    "procter_inpalce_check",
    "procter_inplace_data_lost_time",
    "procter_place_check_interval",
    "procter_place_check_switch",
    "default_sweep_path_width",
    "mop_sweep_path_width",
    "get_lift_dev_info_interval",
    "squeegee_current_low_value",
    "squeegee_current_low_duration",
    "dirty_tank_check_switch",
    "current_check_switch",
    "main_brush_current_low_value",
    "main_brush_current_low_duration",
    "roller_current_low_value",
    "roller_current_low_duration",
    "procter_place_unnormal_judge_time",
    "fan_pressure_judge_duration",
    "fan_pressure_low_threshold",
    "fan_pressure_check_switch",
    "fan_pressure_high_threshold"};

// Further parameters of the record: waste handling, patrol cleaning and the waste display.
inline const std::string advance_dis_return_preempted_path = "advance_dis_return_preempted_path";
inline const std::string sweep_path_extend_dis = "sweep_path_extend_dis";
inline const std::string reliable_detected_dis_metric = "reliable_detected_dis_metric";
inline const std::string keep_reliable_best_work_pose_dis_metric = "keep_reliable_best_work_pose_dis_metric";
inline const std::string patrol_clean_region_min_x_ = "patrol_clean_region_min_x_";
inline const std::string patrol_clean_region_max_x_ = "patrol_clean_region_max_x_";
inline const std::string patrol_clean_region_min_y_ = "patrol_clean_region_min_y_";
inline const std::string patrol_clean_region_max_y_ = "patrol_clean_region_max_y_";
inline const std::string enable_region_filter_flag = "enable_region_filter_flag";
inline const std::string task_center_depart_dis_metric = "task_center_depart_dis_metric";
inline const std::string precise_arrive_stage_cycle_time = "precise_arrive_stage_cycle_time";
inline const std::string base_waste_reliable_adjust_metric = "base_waste_reliable_adjust_metric";
inline const std::string central_cleaning_waste_handle_flag = "central_cleaning_waste_handle_flag";
inline const std::string central_clean_need_depart_dis_metric = "central_clean_need_depart_dis_metric";
inline const std::string central_clean_start_index_factor = "central_clean_start_index_factor";
inline const std::string waste_pose_array_timer_rate_ms = "waste_pose_array_timer_rate_ms";
inline const std::string marker_array_topic = "marker_array_topic";
inline const std::string waste_pose_array_topic = "waste_pose_array_topic";
inline const std::string best_work_pose_array_topic = "best_work_pose_array_topic";
inline const std::string cur_target_best_work_pose_topic = "cur_target_best_work_pose_topic";
inline const std::string marker_scale = "marker_scale";
inline const std::string exception_code_array = "exception_code_array";
inline const std::string pid_nav_timeout = "pid_nav_timeout";
// The waste manager's, declared by it on the task center node.
inline const std::string waste_manager_region_width = "waste_manager_region_width";
inline const std::string waste_manager_region_length = "waste_manager_region_length";
inline const std::string adjacent_waste_dis_threshold = "adjacent_waste_dis_threshold";
inline const std::string need_depart_dis_metric = "need_depart_dis_metric";
inline const std::string grasp_clear_rect_center_x_wrt_base_front_ = "grasp_clear_rect_center_x_wrt_base_front_";
inline const std::string missing_waste_rect_width = "missing_waste_rect_width";
inline const std::string rect_buffer_length = "rect_buffer_length";
inline const std::string corner_rect_length_diff = "corner_rect_length_diff";
inline const std::string corner_angle_diff_metric = "corner_angle_diff_metric";
inline const std::string depart_now_max_dis_metric = "depart_now_max_dis_metric";
inline const std::string after_corner_advanced_dis = "after_corner_advanced_dis";
inline const std::string central_clean_handle_region_w = "central_clean_handle_region_w";
inline const std::string central_clean_handle_region_h = "central_clean_handle_region_h";
inline const std::string central_clean_depart_region_w = "central_clean_depart_region_w";
inline const std::string central_clean_depart_region_h = "central_clean_depart_region_h";
inline const std::string best_poses_service_timeout_milliseconds = "best_poses_service_timeout_milliseconds";
inline const std::string best_detection_dis_wrt_base_metric = "best_detection_dis_wrt_base_metric";
inline const std::string waste_within_path_metric = "waste_within_path_metric";
inline const std::string grasp_clear_rect_width_wrt_base = "grasp_clear_rect_width_wrt_base";
inline const std::string grasp_clear_rect_length_wrt_base = "grasp_clear_rect_length_wrt_base";
inline const std::string chair_waste_best_detection_dis_wrt_base_metric = "chair_waste_best_detection_dis_wrt_base_metric";
}  // namespace param

// Text defaults of the parameters above; the numeric defaults live with the parameter record.
namespace param_default
{
inline const std::string station_id = "1299768938805705708452971";
inline const std::string ApiServer_Addr_Url = "robot-api.velkaron.com:443";
inline const std::string base_station_manager_server_certificates_path =
  "/etc/ssl/certs/ca-certificates.crt";
inline const std::string task_manage_server_address = "127.0.0.1:8899";
inline const std::string bs_map = "";
inline const std::string MqttServer_Addr_Url = "mqtt.velkaron.com:1883";
inline const std::string marker_array_topic = "waste_marker_array";
inline const std::string waste_pose_array_topic = "waste_pose_array";
inline const std::string best_work_pose_array_topic = "waste_best_work_pose_array";
inline const std::string cur_target_best_work_pose_topic = "cur_target_best_work_pose";
// Default of every "*_action_mode" parameter.
inline const std::string action_mode = "standard";
}  // namespace param_default

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_CONSTANTS_H
