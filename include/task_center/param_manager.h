#ifndef TASK_CENTER_PARAM_MANAGER_H
#define TASK_CENTER_PARAM_MANAGER_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "common_util/setting_table.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

// Error logged when an "*_action_mode" parameter holds an unknown word.
constexpr int kErrorUnknownActionMode = 100500163;
// Error logged when a clean mode's speed set on the running node is refused.
constexpr int kErrorParameterOutOfRange = 100500164;

// The task center's parameter record: filled once while the node is configured, then read by
// every thread without a lock. Members keep the parameter names ("." becomes "_").
class ParamManager
{
public:
  explicit ParamManager(std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node);

  using SettingsCheck = rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr;

  // The node's settings: one row each (Settings()), declared on the node with its default (or
  // read as it stands, when an earlier configuration declared it) and kept in its member.
  // Throws the rclcpp parameter exceptions (wrong override type, error_code_list not given, a
  // value out of its row's range); the same rows hold for every later set, through the check
  // registered on the node here, or through `check` when an earlier record of the node
  // registered it (Check() hands it on, also after a throw).
  void DeclareParameters(SettingsCheck check = nullptr);
  const SettingsCheck & Check() const {return ranged_settings_check_;}

  // The table of the node "task_center": the only list of its settings.
  static const common_util::SettingTable<ParamManager> & Settings();
  // A record of no node holding the table's defaults, as a configuration without overrides
  // fills it.
  static std::shared_ptr<const ParamManager> Defaults();

  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node_;
  int32_t sweep_task_self_clean_in_work_timeout{};
  int32_t water_uptake_vacuum_key{};
  int32_t pause_water_uptake_timeout{};
  float water_uptake_speed{};
  int32_t scraper_fan_water_uptake_timeout{};
  int32_t fan_water_uptake_timeout{};
  int32_t power_need_threshold{};
  int32_t out_base_station_time{};
  float self_clean_in_work_speed{};
  int32_t soft_edge_swp{};
  int32_t soft_main_swp{};
  int32_t soft_squeegee_fan{};
  int32_t soft_roll_mop{};
  int32_t soft_mop_pump{};
  int32_t soft_dust_tank_fan{};
  int32_t standard_edge_swp{};
  int32_t standard_main_swp{};
  int32_t standard_squeegee_fan{};
  int32_t standard_roll_mop{};
  int32_t standard_mop_pump{};
  int32_t standard_dust_tank_fan{};
  int32_t strong_edge_brush{};
  int32_t strong_main_swp{};
  int32_t strong_squeegee_fan{};
  int32_t strong_roll_mop{};
  int32_t strong_mop_pump{};
  int32_t strong_dust_tank_fan{};
  int32_t dust_collection_times{};
  int32_t clean_time_sec{};
  int32_t dry_time_sec{};
  int32_t warm_dry_time_sec{};
  int32_t heart_beat_sec{};
  int32_t patient_time_sec{};
  int32_t conn_timeout_sec{};
  int32_t dirty_tank_empty_threshold{};
  int32_t dirty_tank_empty_timeout_sec{};
  int32_t dust_box_empty_threshold{};
  int32_t dust_box_empty_waiting_time_sec{};
  int32_t dust_box_empty_timeout_sec{};
  int32_t clean_tank_enough_threshold{};
  int32_t clean_tank_enough_timeout_sec{};
  int32_t change_threshold{};
  int32_t clean_tank_need_threshold{};
  int32_t clean_tank_need_timeout_sec{};
  int32_t change_threshold_can_be_preempt{};
  int32_t wash_clean_once_time_sec{};
  int32_t wash_pause_once_time_sec{};
  bool mop_smart_rotation_mode{};
  int32_t mop_smart_rotation_wash_sec{};
  int32_t mop_smart_rotation_dry_sec{};
  int32_t mop_smart_rotation_warm_sec{};
  int32_t side_swp_duty_wash{};
  int32_t main_swp_duty_wash{};
  int32_t roll_mop_duty_wash{};
  int32_t side_swp_duty_dry{};
  int32_t main_swp_duty_dry{};
  int32_t roll_mop_duty_dry{};
  int32_t roll_mop_duty_warm{};
  int32_t dust_cover_rod_duty{};
  int32_t dust_collection_duty{};
  int32_t dirty_tank_switch_duty{};
  int32_t tank_clean_pump_duty{};
  int32_t collect_dust_action_mode{};
  int32_t sewage_pump_action_mode{};
  int32_t clean_pump_action_mode{};
  int32_t heating_fan_action_mode{};
  int32_t heating_wire_action_mode{};
  int32_t charging_action_mode{};
  int32_t water_no_limit_action_mode{};
  int32_t watering_action_mode{};
  int32_t ultra_clean_action_mode{};
  int32_t align_retry_times{};
  bool motor_off_in_station{};
  int32_t disinfectant{};
  double clean_need_water_pre_min{};
  int32_t milligram_per_tablet{};
  int32_t robot_water_tank_volume_liters{};
  int32_t need_water_volume{};
  std::string station_id{};
  int32_t time_disinfection{};
  bool station_task_after_sweep{};
  bool final_deep_self_clean_do_not_out{};
  int32_t take_elevator_retry_times{};
  int32_t take_elevator_retry_wait_time{};
  int32_t take_elevator_relocation_timeout{};
  int32_t lift_count_times_{};
  int32_t get_lift_status_freq{};
  int32_t open_door_time{};
  int32_t open_door_freq{};
  int32_t take_lift_wait_switch_map_time{};
  int32_t reorder_lift_when_stay_floor_time{};
  int32_t lift_system_timeout{};
  int32_t prepare_water_timeout_sec{};
  std::string ApiServer_Addr_Url{};
  std::string base_station_manager_server_certificates_path{};
  int32_t station_switch_water_thread{};
  int32_t clean_tank_pump_over_time{};
  int32_t dirty_tank_pump_over_time{};
  int32_t clean_tank_replace_timeout_sec{};
  bool use_base_station_schedule{};
  bool site_services_allow_insecure{};
  std::string task_manage_server_address{};
  std::string bs_map{};
  int32_t lift_lack_info_reorder_space{};
  float access_lift_speed{};
  int32_t roll_direct_mode{};
  int32_t max_mqtt_interval_time{};
  int32_t max_mqtt_delay_time{};
  int32_t sweep_task_mop_water_accumulation_threshold{};
  int32_t dustbin_work_time_threshold{};
  int32_t threshold_determining_location_lost_in_task{};
  int32_t water_uptake_go_trans_point_time{};
  int32_t water_uptake_scan_trans_point_time{};
  double stop_pump_in_sweep_task_area{};
  int32_t water_uptake_first_nav_model{};
  int32_t water_uptake_time{};
  int32_t insert_self_clean_charge_threshold{};
  bool insert_self_clean_charge_switch{};
  std::string MqttServer_Addr_Url{};
  int32_t water_uptake_dust_fan_vacuum{};
  int32_t station_task_supply_water_threshold{};
  int32_t station_task_over_close_procter_timeout{};
  std::set<int64_t> error_code_list;
  int32_t out_station_wait_location_stable_time{};
  int32_t entry_lift_failed_warn_threshold{};
  int32_t try_wake_up_space{};
  int32_t stop_water_time_down_threshold{};
  int32_t stop_water_time_up_threshold{};
  int32_t can_water_uptake_threshold_time{};
  int32_t trig_advance_stop_water_time{};
  int32_t station_renew_threshold{};
  bool task_center_simulation_flag{};
  bool start_procter_flag{};
  float advance_dis_return_preempted_path{};
  float sweep_path_extend_dis{};
  float reliable_detected_dis_metric{1.2f};
  float keep_reliable_best_work_pose_dis_metric{};
  float patrol_clean_region_min_x_{};
  float patrol_clean_region_max_x_{};
  float patrol_clean_region_min_y_{};
  float patrol_clean_region_max_y_{};
  bool enable_region_filter_flag{};
  float task_center_depart_dis_metric{};
  // Not a parameter: the advance distance of the return path, written by the
  // waste-handling task at run time.
  float dynamic_advance_dis{1.5f};
  float precise_arrive_stage_cycle_time{};
  float base_waste_reliable_adjust_metric{0.4f};
  bool central_cleaning_waste_handle_flag{};
  float central_clean_need_depart_dis_metric{};
  float central_clean_start_index_factor{};
  int32_t waste_pose_array_timer_rate_ms{};
  std::string marker_array_topic{};
  std::string waste_pose_array_topic{};
  std::string best_work_pose_array_topic{};
  std::string cur_target_best_work_pose_topic{};
  float marker_scale{};
  std::vector<int32_t> exception_code_array;
  float pid_nav_timeout{};
  int32_t static_path_space_point_num{};
  double polygon_overlap_judge_threshold{};
  double polygon_coverage_judge_threshold{};
  int32_t reduce_water_cool_down_time{};
  double reduce_water_line_velocity_threshold{};
  int32_t reduce_mop_pump{};
  int32_t lift_renew_time{};
  int32_t req_lift_space{};
  int32_t get_lift_dev_info_interval{};
  bool lift_assign_point_logic_switch{};
  int32_t stop_water_roller_cool_down_time{};
  double stop_water_roller_line_velocity_threshold{};
  float slowly_clean_mode_speed{};
  float standard_clean_mode_speed{};
  float quickly_clean_mode_speed{};
  int32_t slowly_clean_modde_path_overlap_distance{};
  int32_t standard_clean_mode_path_overlap_distance{};
  int32_t quickly_clean_mode_path_overlap_distance{};
  int32_t default_sweep_path_width{};
  int32_t mop_sweep_path_width{};
  int32_t ultra_clean_delay_time{};
  int32_t ultra_clean_over_squeegee_fan{};
  float out_station_move_dis{};
  int32_t ultra_clean_over_water_uptake_time{};
  int32_t cloud_comunication_delay{};
  int32_t procter_inplace_check_interval{};
  int32_t procter_inplace_check_data_valid_time{};
  bool procter_inpalce_check{};
  int32_t procter_inplace_data_lost_time{};
  int32_t procter_place_check_interval{};
  bool procter_place_check_switch{};
  int32_t squeegee_current_low_value{};
  int32_t squeegee_current_low_duration{};
  bool dirty_tank_check_switch{};
  bool current_check_switch{};
  int32_t main_brush_current_low_value{};
  int32_t main_brush_current_low_duration{};
  int32_t roller_current_low_value{};
  int32_t roller_current_low_duration{};
  int64_t procter_place_unnormal_judge_time{};
  int64_t fan_pressure_judge_duration{};
  int32_t fan_pressure_low_threshold{};
  int32_t fan_pressure_high_threshold{};
  bool fan_pressure_check_switch{};
  // The waste manager's settings, which it copies.
  double waste_manager_region_width{};
  double waste_manager_region_length{};
  double adjacent_waste_dis_threshold{};
  double need_depart_dis_metric{};
  double grasp_clear_rect_center_x_wrt_base_front_{};
  double missing_waste_rect_width{};
  float rect_buffer_length{};
  float corner_rect_length_diff{};
  float corner_angle_diff_metric{};
  float depart_now_max_dis_metric{};
  float after_corner_advanced_dis{};
  float central_clean_handle_region_w{};
  float central_clean_handle_region_h{};
  float central_clean_depart_region_w{};
  float central_clean_depart_region_h{};
  int32_t best_poses_service_timeout_milliseconds{};
  double best_detection_dis_wrt_base_metric{};
  double waste_within_path_metric{};
  double grasp_clear_rect_width_wrt_base{};
  double grasp_clear_rect_length_wrt_base{};
  float chair_waste_best_detection_dis_wrt_base_metric{};

private:
  SettingsCheck ranged_settings_check_;
};

}  // namespace task_center

#endif  // TASK_CENTER_PARAM_MANAGER_H
